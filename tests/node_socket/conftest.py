import importlib
import sys
import types

import pytest

from fakes.worker_service import FakeWorker


def _node_files_stand_in():
    """InstanceFilesManager as the settings allow it: every path look-up refuses."""
    module = types.ModuleType("halvoracore.node_files")

    class InstanceFilesManager:
        def get_certificate_full_paths(self, uuid):
            from halvoracore.core_settings import core_settings_glbl

            core_settings_glbl.get_instances_dir()

    module.InstanceFilesManager = InstanceFilesManager
    return module


@pytest.fixture(autouse=True)
def node_files(monkeypatch):
    try:
        importlib.import_module("halvoracore.node_files")
    except ImportError:
        monkeypatch.setitem(sys.modules, "halvoracore.node_files", _node_files_stand_in())


@pytest.fixture
def worker():
    fake = FakeWorker()
    yield fake
    fake.close()


@pytest.fixture
def region():
    from halvoracore.cloud_model import CloudRegion

    return CloudRegion("local", "container", "Local container", "local")


@pytest.fixture
def client(worker, region):
    """A client of the fake worker's process, over "ws" on port 50000 + process."""
    from halvoracore.cloud_model import LocalCloudNode
    from halvoracore.node_socket import WebSocketClient

    node = LocalCloudNode(region=region, dns_address="127.0.0.1", port=50000)
    return WebSocketClient(node, process_id=worker.process_id, client_timeout_sec=5)


@pytest.fixture
def fast_retries(monkeypatch):
    from halvoracore.core_types import CoreDef

    monkeypatch.setattr(CoreDef, "RETRY_SEC_AFTER_CONNECTION_REFUSED", 0.01)
    monkeypatch.setattr(CoreDef, "RETRY_AFTER_CONNECTION_REFUSED", 5)
