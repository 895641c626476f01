"""Sign-in: password sessions, bearer tokens and OAuth 2 with PKCE and refresh rotation.

Only SHA-256 digests of tokens and codes are kept, so the state file holds no usable secret.
"""

import base64
import hashlib
import html
import re
import secrets
import time
import urllib.parse

from . import model
from .routing import ApiError, Response, empty_reply, json_reply

REDIRECT_URI = "kv-drive://oauth"
CODE_LIFETIME = 600
VERIFIER = re.compile(r"[A-Za-z0-9\-._~]{43,128}\Z")  # as PKCE defines it
CLIENT_ID = re.compile(r"[0-9a-fA-F]{64}\Z")


def digest(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def issue_token(store, user, kind, family=None):
    token = secrets.token_urlsafe(32)
    store.tokens[digest(token)] = {"user_id": user["id"], "kind": kind,
                                   "family": family or secrets.token_hex(8)}
    return token


def request_token(request):
    """The token the request carries; None when there is none or it cannot be one of ours
    (tokens are ASCII: other bytes arrive as undecodable text)."""
    value = request.header("authorization", "")
    if value[:7].lower() == "bearer ":
        token = value[7:].strip()
    else:
        token = request.header("token", "").strip()
    return token if token and token.isascii() else None


def authenticate(store, request):
    """The user whose access token the request carries; 401/402/403 otherwise."""
    token = request_token(request)
    with store.lock:
        entry = store.tokens.get(digest(token)) if token else None
        user = store.user(entry["user_id"]) if entry and entry["kind"] == "access" else None
        if user is None or user.get("deleted"):
            raise ApiError(401, "INVALID_TOKEN")
        if user.get("payment_required"):
            raise ApiError(402, "PAYMENT_REQUIRED")
        if not user.get("active", True):
            raise ApiError(403, "C_CONNECT_TESSALY_FORBIDDEN")
    request.token = token
    return user


def _login_candidate(store, login):
    """The user of that login, a deleted one included (it answers 410)."""
    live = store.user_by_login(login)
    if live is not None:
        return live
    for user in store.users.values():
        if user["login"] == login:
            return user
    return None


class AuthEndpoints:
    def __init__(self, store):
        self.store = store

    def register(self, router):
        router.add("POST", r"/api/auth", self.sign_in, auth=False)
        router.add("DELETE", r"/api/auth", self.sign_out)
        router.add("GET", r"/oauth2/authorize", self.authorize, auth=False)
        router.add("POST", r"/oauth2/token", self.token, auth=False)

    def sign_in(self, request):
        body = request.json_object()
        login, password = body.get("user"), body.get("password")
        if not isinstance(login, str) or not isinstance(password, str):
            raise ApiError(400, "INVALID_CREDENTIALS")
        with self.store.lock:
            user = _login_candidate(self.store, login)
            if user is None or not model.check_password(user, password):
                raise ApiError(401, "INVALID_CREDENTIALS")
            self._refuse_unusable(user)
            token = issue_token(self.store, user, "access")
            self.store.save()
        return json_reply({"token": token})

    def sign_out(self, request):
        with self.store.lock:
            self.store.tokens.pop(digest(request.token), None)
            self.store.save()
        return empty_reply(200)

    def _refuse_unusable(self, user):
        if user.get("deleted"):
            raise ApiError(410, "USER_DELETED")
        if user.get("payment_required"):
            raise ApiError(402, "PAYMENT_REQUIRED")

    def _check_client(self, client_id):
        wanted = self.store.settings.get("oauth_client_id")
        if not isinstance(client_id, str) or not CLIENT_ID.match(client_id) or (
                wanted and client_id.lower() != wanted.lower()):
            raise ApiError(400, "invalid_client")

    # The login page approves the configured user at once. The browser shows what it answers
    # while it hands the return link to the client: the sign-in is done, the page may be closed,
    # and the link is there to follow by hand.
    def authorize(self, request):
        query = request.query
        self._check_client(query.get("client_id"))
        if query.get("response_type") != "code":
            raise ApiError(400, "unsupported_response_type")
        if query.get("redirect_uri") != REDIRECT_URI:
            raise ApiError(400, "invalid_redirect_uri")
        if query.get("code_challenge_method") != "S256":
            raise ApiError(400, "invalid_request")
        challenge = query.get("code_challenge", "")
        if not re.match(r"[A-Za-z0-9\-_]{43}\Z", challenge):
            raise ApiError(400, "invalid_request")
        with self.store.lock:
            user = self._approving_user()
            code = secrets.token_urlsafe(24)
            self.store.oauth_codes[digest(code)] = {
                "user_id": user["id"], "challenge": challenge,
                "client_id": query["client_id"].lower(), "expires": time.time() + CODE_LIFETIME}
            self.store.save()
        answer = [("code", code)]
        if "state" in query:  # handed back as given, so the client can match its sign-in
            answer.append(("state", query["state"]))
        query_text = urllib.parse.urlencode(answer, quote_via=urllib.parse.quote)
        link = html.escape(REDIRECT_URI + "?" + query_text, quote=True)
        login = html.escape(user["login"])
        page = ('<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">'
                f'<meta http-equiv="refresh" content="0; url={link}">'
                '<title>Signed in to Kestrova Derav</title></head>\n<body>'
                f'<h1>Signed in as {login}</h1>'
                '<p>Your browser hands the sign-in back to Kestrova Derav. You can close this page.</p>'
                f'<p>Kestrova Derav did not open? <a href="{link}">Return to Kestrova Derav</a>.</p>'
                '</body></html>\n')
        return Response(200, page.encode("utf-8"), "text/html; charset=utf-8")

    def _approving_user(self):
        login = self.store.settings.get("oauth_user")
        if login:
            user = self.store.user_by_login(login)
        else:
            live = [u for u in self.store.users.values() if not u.get("deleted")]
            user = min(live, key=lambda u: u["id"]) if live else None
        if user is None:
            raise ApiError(403, "access_denied")
        return user

    def token(self, request):
        form = request.form()
        self._check_client(form.get("client_id"))
        grant = form.get("grant_type")
        with self.store.lock:
            if grant == "authorization_code":
                user, family = self._redeem_code(form)
            elif grant == "refresh_token":
                user, family = self._rotate(form.get("refresh_token", ""))
            else:
                raise ApiError(400, "unsupported_grant_type")
            self._refuse_unusable(user)
            access = issue_token(self.store, user, "access", family)
            refresh = issue_token(self.store, user, "refresh", family)
            self.store.save()
        return json_reply({"access_token": access, "refresh_token": refresh,
                           "token_type": "Bearer", "expires_in": 3600})

    def _redeem_code(self, form):
        entry = self.store.oauth_codes.pop(digest(form.get("code", "")), None)
        self.store.save()
        if entry is None or entry["expires"] < time.time():
            raise ApiError(400, "invalid_grant")
        if form.get("redirect_uri") != REDIRECT_URI:
            raise ApiError(400, "invalid_grant")
        if form.get("client_id", "").lower() != entry["client_id"]:
            raise ApiError(400, "invalid_grant")
        verifier = form.get("code_verifier", "")
        if not VERIFIER.match(verifier):
            raise ApiError(400, "invalid_request")
        computed = base64.urlsafe_b64encode(
            hashlib.sha256(verifier.encode("ascii")).digest()).decode("ascii").rstrip("=")
        if not secrets.compare_digest(computed, entry["challenge"]):
            raise ApiError(400, "invalid_grant")
        user = self.store.user(entry["user_id"])
        if user is None:
            raise ApiError(400, "invalid_grant")
        return user, None

    def _rotate(self, refresh_token):
        key = digest(refresh_token)
        entry = self.store.tokens.get(key)
        if entry is None or entry["kind"] not in ("refresh", "refresh-used"):
            raise ApiError(400, "invalid_grant")
        if entry["kind"] == "refresh-used":
            # A rotated token came back: someone else holds the family; end it.
            family = entry["family"]
            self.store.tokens = {k: v for k, v in self.store.tokens.items()
                                 if v["family"] != family}
            self.store.save()
            raise ApiError(400, "invalid_grant")
        entry["kind"] = "refresh-used"
        user = self.store.user(entry["user_id"])
        if user is None:
            raise ApiError(400, "invalid_grant")
        return user, entry["family"]
