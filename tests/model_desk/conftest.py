"""The `models` namespace over a region of the test's own."""
import pytest

from tests.fakes.stand_ins import install_stand_ins

install_stand_ins({"halvoracore.region_hub": "regions"})


class Region:
    def __init__(self):
        self.calls = []

    def deploy_model(self, **kw):
        self.calls.append(("deploy_model", kw))
        return "ignored"

    def get_model_api_session_token(self, **kw):
        self.calls.append(("get_model_api_session_token", kw))
        return "session-token"


@pytest.fixture
def region(monkeypatch):
    from halvoracore import model_desk

    current = Region()
    monkeypatch.setattr(model_desk, "regions", type("regions", (), {"current_region": staticmethod(lambda: current)}))
    return current


@pytest.fixture
def no_region(monkeypatch):
    from halvoracore import model_desk

    monkeypatch.setattr(model_desk, "regions", type("regions", (), {"current_region": staticmethod(lambda: None)}))
