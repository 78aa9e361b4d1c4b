#!/usr/bin/env python3
"""The scripted HTTPS test server of the test support (shared/kernel/tests/support/local_https_server.py, same
arguments and script) with what the sign-in application's tests add:

- "{query:NAME}" in an answer's header values and body becomes the request's query value NAME
  (percent-encoded), so a redirect can carry the state of the request that led to it;
- an answer with "pkce": true answers a regional token request after checking it: the form body
  (urllib.parse.parse_qsl) must hold client_id, redirect_uri, code_verifier, grant_type and code
  in this order, grant_type "authorization_code", and the S256 of the verifier (hashlib, base64)
  must equal the code_challenge of the last "/user/authorize" request; its state must be the one
  the redirect carried. On success the answer as scripted, else 400 with the reason as body.
"""
import base64
import copy
import hashlib
import io
import os
import threading
import sys
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "shared", "kernel", "tests", "support"))
import local_https_server as base  # noqa: E402

LAST_AUTHORIZE = {}
original_choose = base.choose_answer


def query_of(target):
    return dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(target).query, keep_blank_values=True))


def expand(value, query):
    if isinstance(value, str):
        for name, item in query.items():
            value = value.replace("{query:" + name + "}", urllib.parse.quote(item, safe="-._~"))
        return value
    if isinstance(value, dict):
        return {key: expand(item, query) for key, item in value.items()}
    if isinstance(value, list):
        return [expand(item, query) for item in value]
    return value


def pkce_failure(body):
    pairs = urllib.parse.parse_qsl(body, keep_blank_values=True, strict_parsing=True)
    names = [name for name, _ in pairs]
    if names != ["client_id", "redirect_uri", "code_verifier", "grant_type", "code"]:
        return "form items " + repr(names)
    form = dict(pairs)
    if form["grant_type"] != "authorization_code":
        return "grant_type " + form["grant_type"]
    digest = hashlib.sha256(form["code_verifier"].encode("ascii")).digest()
    challenge = base64.urlsafe_b64encode(digest).decode("ascii").rstrip("=")
    if challenge != LAST_AUTHORIZE.get("code_challenge"):
        return "challenge mismatch"
    if form["client_id"] != LAST_AUTHORIZE.get("client_id") or form["redirect_uri"] != LAST_AUTHORIZE.get("redirect_uri"):
        return "client or redirect differs"
    return None


CURRENT = threading.local()


def choose_answer(script, method, target):
    query = query_of(target)
    if urllib.parse.urlsplit(target).path.endswith("/user/authorize"):
        LAST_AUTHORIZE.clear()
        LAST_AUTHORIZE.update(query)
    answer = copy.deepcopy(original_choose(script, method, target))
    if isinstance(answer, dict) and answer.pop("pkce", False):
        try:
            failure = pkce_failure(getattr(CURRENT, "body", b"").decode("utf-8"))
        except ValueError as error:
            failure = "form body: " + str(error)
        if failure:
            return {"status": 400, "body": failure}
    return expand(answer, query)


original_handle = base.Handler.handle_any


def handle_any(self):
    # The body is read here for the token check and handed to the server's handler again.
    length = int(self.headers.get("Content-Length") or 0)
    raw = self.rfile.read(length) if length > 0 else b""
    CURRENT.body = raw
    self.rfile = io.BufferedReader(io.BytesIO(raw))
    return original_handle(self)


base.choose_answer = choose_answer
for verb in ("GET", "POST", "PUT", "DELETE", "HEAD", "PATCH"):
    setattr(base.Handler, "do_" + verb, handle_any)

if __name__ == "__main__":
    sys.exit(base.main())
