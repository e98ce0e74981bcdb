"""A loopback console for the token endpoints, and tokens made with PyJWT."""
import json

import jwt
import pytest
from werkzeug import Response

NOW = 1_700_000_000.0


@pytest.fixture
def now(monkeypatch):
    """A fixed clock: the token manager reads time.time() at every validity test."""
    import time

    monkeypatch.setattr(time, "time", lambda: NOW)
    return NOW


@pytest.fixture
def no_token_message():
    return ("There is no valid access token, refresh token, or username & password. Please restart the app to "
            "enter your credentials again. If you are using the SDK, please logout, and re-login to get a fresh "
            "access token.")


@pytest.fixture
def make_token():
    def make(seconds_left, **claims):
        payload = {"exp": int(NOW + seconds_left), **claims} if seconds_left is not None else claims
        return jwt.encode(payload, "signing key of the loopback console", algorithm="HS256")

    return make


@pytest.fixture
def manager_class(monkeypatch):
    """K8sTokenManager with an empty process-wide cache of its own for the test."""
    from halvoracore.access_tokens import K8sTokenManager

    monkeypatch.setattr(K8sTokenManager, "access_token_cache", {})
    return K8sTokenManager


class Console:
    """The console's token endpoints: replies queued per endpoint, requests recorded."""

    def __init__(self, httpserver):
        self.server = httpserver
        self.url = httpserver.url_for("/").rstrip("/")
        self.requests = []
        self._replies = {}
        for endpoint in ("auth/", "auth/refresh/"):
            httpserver.expect_request(f"/console/api/{endpoint}", method="POST").respond_with_handler(
                lambda request, endpoint=endpoint: self._answer(endpoint, request))

    def reply(self, endpoint, body, status=200):
        text = body if isinstance(body, str) else json.dumps(body)
        self._replies.setdefault(endpoint, []).append((status, text))

    def _answer(self, endpoint, request):
        self.requests.append((endpoint, dict(request.form), dict(request.headers)))
        status, text = self._replies[endpoint].pop(0)
        return Response(text, status=status, content_type="application/json")

    @property
    def calls(self):
        return [(endpoint, form) for endpoint, form, _ in self.requests]


@pytest.fixture
def console(httpserver):
    return Console(httpserver)
