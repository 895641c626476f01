"""Start-up: options, state, endpoints, listener; prints the base URL and control token."""

import argparse
import secrets
import signal
import sys
import threading

from . import model, tls
from .api_account import AccountEndpoints
from .api_blocks import BlockEndpoints
from .api_events import EventEndpoints
from .api_files import FileEndpoints
from .api_folders import FolderEndpoints
from .api_links import LinkEndpoints
from .api_locks import LockEndpoints
from .api_upload import UploadEndpoints
from .app import Application
from .auth import AuthEndpoints
from .control import Control
from .faults import FaultTable
from .request_log import RequestLog
from .routing import Router
from .store import Store
from .transport import Server
from .update_server import UpdateEndpoints


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Local Kestrova platform emulator")
    parser.add_argument("--port", type=int, default=0, help="TCP port (0: a free one)")
    parser.add_argument("--data", required=True, help="folder that keeps the state")
    parser.add_argument("--tls", action="store_true", help="serve HTTPS")
    parser.add_argument("--user", action="append", default=[], metavar="LOGIN:PASSWORD",
                        help="create this user when missing (repeatable)")
    parser.add_argument("--user-file", metavar="FILE",
                        help="like --user for each LOGIN:PASSWORD line of FILE ('-': standard "
                             "input), so that no password shows on the command line")
    parser.add_argument("--version-header", help="value of X-Kestrova-Version")
    parser.add_argument("--id-base", type=int, default=1001,
                        help="first identifier of a new platform (e.g. 4294967296)")
    parser.add_argument("--event-hold", type=float,
                        help="seconds a blocking event request waits")
    return parser.parse_args(argv)


def default_installer(store):
    update = store.settings["update"]
    if not update.get("md5"):
        text = f"Kestrova Derav installer {update['version']} (emulated)\n"
        update["md5"] = store.blobs.put_bytes(text.encode("utf-8"))


def read_user_file(source):
    """The LOGIN:PASSWORD lines of the file, or of standard input for "-"; blank lines skipped."""
    if source == "-":
        text = sys.stdin.read()
    else:
        with open(source, encoding="utf-8") as handle:
            text = handle.read()
    return [line.rstrip("\r") for line in text.split("\n") if line.strip()]


def build(options):
    users = list(options.user)
    if options.user_file is not None:
        try:
            users += read_user_file(options.user_file)
        except OSError as error:
            raise SystemExit(f"--user-file: {error}")
    store = Store(options.data, options.id_base)
    if options.version_header is not None:
        store.settings["version_header"] = options.version_header
    if options.event_hold is not None:
        store.settings["event_hold_seconds"] = options.event_hold
    for pair in users:
        login, sep, password = pair.partition(":")
        if not sep or not login:
            # Not echoed: the value may be a password.
            raise SystemExit("--user and --user-file want LOGIN:PASSWORD, with a login")
        user = store.user_by_login(login)
        if user is None:
            model.create_user(store, login, password)
        elif not model.check_password(user, password):
            user["salt"], user["password"] = model.hash_password(password)
    default_installer(store)
    store.flush()

    context = None
    cert = None
    if options.tls:
        cert, key = tls.ensure_certificate(options.data)
        context = tls.server_context(cert, key)
    base = {}
    router = Router()
    uploads = UploadEndpoints(store)
    for group in (AuthEndpoints(store), AccountEndpoints(store), FolderEndpoints(store),
                  FileEndpoints(store), LockEndpoints(store), EventEndpoints(store),
                  BlockEndpoints(store), uploads, LinkEndpoints(store),
                  UpdateEndpoints(store, lambda: base["url"])):
        group.register(router)
    faults = FaultTable()
    request_log = RequestLog()
    token = secrets.token_hex(16)
    control = Control(store, token, faults, request_log, uploads)
    app = Application(store, router, faults, request_log, control)
    server = Server(app, options.port, context)
    base["url"] = f"{'https' if options.tls else 'http'}://127.0.0.1:{server.port}"
    return store, server, base["url"], token, cert


def main(argv=None):
    options = parse_arguments(sys.argv[1:] if argv is None else argv)
    store, server, base_url, token, cert = build(options)

    def stop(*_):
        threading.Thread(target=server.stop, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("Kestrova platform emulator", flush=False)
    print(f"base_url: {base_url}")
    print(f"control_token: {token}")
    if cert:
        print(f"ca_file: {cert}")
    print("ready", flush=True)
    server.serve_forever()
    store.flush()
    return 0
