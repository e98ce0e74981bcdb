"""A fresh settings file, an in-memory credential store and a region's node list for the providers."""

import pytest

from halvoracore import cloud_model as cm
from halvoracore import core_settings
from tests.fakes.core_settings_keyring import keyring_double  # noqa: F401
from tests.fakes.stand_ins import set_neighbour


class NodeList:
    """The node list the cloud manager holds per region, as the providers read it."""

    def __init__(self):
        self.nodes = []
        self.reads = 0

    def get_node_list(self, region):
        self.reads += 1
        return list(self.nodes)


@pytest.fixture
def settings(tmp_path, monkeypatch):
    """The process's settings object, over a core.conf of this test's own."""
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    conf = core_settings.CoreConf()
    monkeypatch.setattr(core_settings, "core_settings_glbl", conf)
    return conf


@pytest.fixture
def node_list(monkeypatch):
    return set_neighbour(monkeypatch, "halvoracore.compute_node", "cloud_manager_glbl", NodeList())


def make_node(region, name, ready=True, state=None, node_uuid=None):
    n = cm.CloudNode(region, "i-" + name, None, node_uuid or "uuid-" + name, name, "10.0.0.7",
                     state=state or cm.NodeState.RUNNING)
    n.ready = ready
    return n


@pytest.fixture
def console():
    from tests.fakes.console_service import FakeConsole

    fake = FakeConsole()
    yield fake
    fake.close()


@pytest.fixture
def k8s_region(console, monkeypatch):
    """A Kubernetes region whose console login holds a valid access token."""
    import time

    import jwt

    from halvoracore.access_tokens import K8sTokenManager
    from halvoracore.console_records import K8sConfig

    monkeypatch.setattr(K8sTokenManager, "access_token_cache", {})
    token = jwt.encode({"exp": int(time.time()) + 3600}, "signing key of the loopback console, long enough",
                       algorithm="HS256")
    console.valid_tokens.add(token)
    config = K8sConfig(host_url=console.url, email="ana@example.com", refresh_token="refresh-secret",
                       access_token=token)
    return cm.K8sRegion(k8s_config=config)
