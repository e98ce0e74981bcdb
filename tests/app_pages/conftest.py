"""A Streamlit double for page runs, RS256 tokens of the test's own, and a region that hands them out."""
import datetime
import time
import types

import jwt
import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

from tests.fakes.stand_ins import set_neighbour

APP_ID = 42
ISSUER = "https://console.example.com"


class StopRun(Exception):
    """What st.stop raises: the page run ends there."""


class SessionState(dict):
    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError:
            raise AttributeError(name) from None

    def __setattr__(self, name, value):
        self[name] = value


class FakeStreamlit(types.ModuleType):
    """The Streamlit calls of page scripts, recorded."""

    def __init__(self):
        super().__init__("streamlit")
        self.session_state = SessionState()
        self.context = types.SimpleNamespace(headers={}, cookies={})
        self.shown = []
        self.page_config = None

    def set_page_config(self, **kw):
        self.page_config = kw

    def write(self, *args, **kw):
        self.shown.append(("write", args[0], kw))

    def error(self, text):
        self.shown.append(("error", text, {}))

    def expander(self, title):
        return _Expander(self, title)

    def stop(self):
        raise StopRun()


class _Expander:
    def __init__(self, st, title):
        st.shown.append(("expander", title, {}))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


@pytest.fixture
def st(monkeypatch):
    fake = FakeStreamlit()
    monkeypatch.setitem(__import__("sys").modules, "streamlit", fake)
    return fake


@pytest.fixture(scope="session")
def keys():
    private = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    public = private.public_key().public_bytes(serialization.Encoding.PEM,
                                               serialization.PublicFormat.SubjectPublicKeyInfo).decode()
    return private, public


@pytest.fixture
def make_token(keys):
    def make(exp_in=3600, **claims):
        payload = {"iss": ISSUER, "exp": None if exp_in is None else int(time.time()) + exp_in, "app_id": APP_ID,
                   **claims}
        for name in [k for k, v in payload.items() if v is None]:
            del payload[name]
        return jwt.encode(payload, keys[0], algorithm="RS256")
    return make


@pytest.fixture
def app_context(monkeypatch, keys):
    """The run context of a hosted app with id 42 whose tokens this test signs."""
    from halvoracore.run_context import run_context_glbl

    monkeypatch.setenv("HLV_APP_ID", str(APP_ID))
    monkeypatch.setenv("HLV_JWT_ISSUER", ISSUER)
    monkeypatch.setattr(run_context_glbl, "_jwt_public_key", keys[1])
    monkeypatch.setattr(run_context_glbl, "k8s_host_list", [])
    return run_context_glbl


class Console:
    """The region's console as the sign-on reaches it: one answer per exchange."""

    def __init__(self):
        self.token = None
        self.exchanges = []
        test = self

        class Region:
            def __init__(self, url=None, refresh_token=None, **kw):
                self.url, self.refresh_token = url, refresh_token

            def get_app_api_session_token(self, app_id=None, **kw):
                test.exchanges.append((self.url, self.refresh_token, app_id))
                if isinstance(test.token, Exception):
                    raise test.token
                return test.token

        self.Region = Region


@pytest.fixture
def console(monkeypatch):
    fake = Console()
    set_neighbour(monkeypatch, "halvoracore.region_hub", "Region", fake.Region)
    return fake


def in_an_hour():
    return datetime.datetime.now().replace(microsecond=0) + datetime.timedelta(hours=1)
