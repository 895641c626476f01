"""One request at a time on a connection: log, faults, routing, sign-in check, reply rules."""

import sys
import time
import traceback

from . import auth
from .routing import ApiError, error_reply
from .transport import BadRequest

CONTROL_PREFIX = "/_control/"
UPDATE_HEADER = "X-Tessaly-UpdateServer"


class Application:
    def __init__(self, store, router, faults, request_log, control):
        self.store = store
        self.router = router
        self.faults = faults
        self.log = request_log
        self.control = control

    def serve_connection(self, connection):
        while not connection.closed:
            try:
                request = connection.read_request()
            except BadRequest as error:
                self._refuse(connection, error)
                return
            if request is None:
                return
            if not self.exchange(connection, request):
                return

    def exchange(self, connection, request):
        """Answers one request; False when the connection must close afterwards."""
        if request.path.startswith(CONTROL_PREFIX):
            return self._control_exchange(connection, request)
        entry = self.log.begin(request)
        try:
            entry.peer = connection.peer_port()
        except OSError:
            pass
        rule = self.faults.take(request.method, request.path)
        if rule is not None:
            entry.fault = rule.id
            if rule.stall:
                time.sleep(rule.stall)
        try:
            reader = connection.body_reader(request, rule.cut_request if rule else None,
                                            entry.capture)
        except BadRequest as error:
            entry.status = 400
            self._refuse(connection, error)
            return False
        keep_alive = (request.version == "HTTP/1.1"
                      and request.header("connection", "").lower() != "close")
        if rule is not None and rule.close:
            entry.status = 0
            connection.close()
            return False
        if request.header("expect", "").lower() == "100-continue":
            connection.send_continue()
        if rule is not None and rule.replaces_reply():
            reply = rule.reply()
            keep_alive = reader.drain() and keep_alive
        else:
            reply = self.run(request, reader)
        if reader.malformed:
            entry.status = 400
            self._refuse(connection, "broken chunked framing")
            return False
        if reader.truncated or reply is None:
            # The request was cut (by the peer or a fault): nothing is answered.
            entry.status = 0
            connection.close()
            return False
        if not reader.finished:
            keep_alive = reader.drain() and keep_alive
        self._finish_headers(reply, keep_alive and not reply.close_after)
        if rule is not None:
            rule.adjust(reply)
        entry.status = reply.status
        cut = rule.cut_reply if rule is not None else None
        completed = connection.send_response(reply, request.method == "HEAD", cut)
        entry.ended = time.monotonic()
        return keep_alive and completed and cut is None and not reply.close_after

    def run(self, request, reader, user=None):
        """Routes the request and runs its handler; ApiError becomes an error reply."""
        route, params = self.router.find(request.method, request.path)
        if route is None:
            reader.drain()
            if params:
                return error_reply(405, "METHOD_NOT_ALLOWED")
            return error_reply(404, "NOT_FOUND")
        request.params = params
        try:
            if route.stream:
                request.stream = reader
            else:
                request.body = reader.read_all()
                if reader.truncated:
                    return None
            if user is not None:
                request.user = user
                request.acting = True
            elif route.auth:
                request.user = auth.authenticate(self.store, request)
            return route.handler(request)
        except ApiError as error:
            return error_reply(error.status, error.error, error.headers)
        except BadRequest:
            return error_reply(400, "BAD_REQUEST")
        except Exception:
            traceback.print_exc()
            return error_reply(500, "INTERNAL_ERROR")

    def _refuse(self, connection, error):
        """400 for a request whose framing cannot be trusted; the caller then ends the
        connection: whatever follows on it could be another request hidden in a body."""
        reply = error_reply(400, "BAD_REQUEST")
        self._finish_headers(reply, keep_alive=False)
        connection.send_response(reply)
        print(f"emulator: bad request: {error}", file=sys.stderr, flush=True)

    def _finish_headers(self, reply, keep_alive):
        version = self.store.settings.get("version_header")
        if version is not None:
            reply.set_header("X-Kestrova-Version", version)
        reply.set_header("Connection", "keep-alive" if keep_alive else "close")

    def _control_exchange(self, connection, request):
        try:
            reader = connection.body_reader(request)
        except BadRequest as error:
            self._refuse(connection, error)
            return False
        if request.header("expect", "").lower() == "100-continue":
            connection.send_continue()
        try:
            reply = self.control.handle(request, reader, self)
        except ApiError as error:
            reply = error_reply(error.status, error.error)
        except Exception:
            traceback.print_exc()
            reply = error_reply(500, "INTERNAL_ERROR")
        if reader.malformed:
            self._refuse(connection, "broken chunked framing")
            return False
        if reader.truncated or reply is None:
            return False
        keep_alive = reader.drain() if not reader.finished else True
        self._finish_headers(reply, keep_alive)
        connection.send_response(reply, request.method == "HEAD")
        return keep_alive

