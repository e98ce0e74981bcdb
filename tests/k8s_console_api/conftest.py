"""A console client signed on with a valid access token, against a loopback console."""
import time

import jwt
import pytest

from tests.fakes.console_converter import RecordingConverter


@pytest.fixture
def access_token():
    return jwt.encode({"exp": int(time.time()) + 3600}, "signing key of the loopback console, long enough", algorithm="HS256")


@pytest.fixture
def client(httpserver, access_token, monkeypatch):
    from halvoracore.access_tokens import K8sTokenManager
    from halvoracore.k8s_console_api import K8sConsoleClientFactory

    monkeypatch.setattr(K8sTokenManager, "access_token_cache", {})
    host = httpserver.url_for("/").rstrip("/")
    c = K8sConsoleClientFactory.create(host, refresh_token="refresh-secret", email="u@x.io",
                                       access_token=access_token)
    c.response_converter = RecordingConverter()
    return c
