import threading

import pytest

from fakes import cloud_manager_stand_in
from fakes.worker_service import FakeWorker

# The worker API manager's own background threads, by their targets.
BACKGROUND = ("(_add_to_process_pool_async)", "(_kill_process_sync)", "(_kill_processes_sync)")


@pytest.fixture(autouse=True)
def cloud(monkeypatch):
    """The cloud manager that node_api reaches through compute_node."""
    return cloud_manager_stand_in.install(monkeypatch)


@pytest.fixture
def api():
    from halvoracore.node_api import node_api_glbl

    return node_api_glbl


@pytest.fixture
def settle():
    """Joins the refill and kill threads started so far."""
    def join(timeout=10):
        for thread in threading.enumerate():
            if thread.name.endswith(BACKGROUND):
                thread.join(timeout)
                assert not thread.is_alive(), thread.name
    yield join
    join()


@pytest.fixture
def worker(monkeypatch, settle):
    """A loopback worker whose process 0 is its node service."""
    from halvoracore.wire_protocol import SysCmd

    fake = FakeWorker.node_service()
    monkeypatch.setattr(SysCmd, "INTERNAL_PORT_RANGE_BEGIN", fake.base_port)
    yield fake
    settle()
    fake.close()


@pytest.fixture
def region():
    from halvoracore.cloud_model import CloudRegion

    return CloudRegion("local", "container", "Local container", "local")


def make_node(region, port, instance_id="i-1", uuid="u-1", address="127.0.0.1"):
    from halvoracore.cloud_model import CloudNode

    return CloudNode(region, instance_id, None, uuid, "w-1", address, port=port)


@pytest.fixture
def node(region, worker):
    return make_node(region, worker.base_port)
