"""A worksheet manager, the loopback worker, and stand-ins for the worker API
manager and the transfer manager that reach that worker."""
import os
from types import SimpleNamespace

import pandas as pd
import pytest

from fakes.stand_ins import set_neighbour
from fakes.worker_service import FakeWorker


@pytest.fixture
def frame():
    return pd.DataFrame({"name": ["ann", "bob", "cy", "dee"], "qty": [3, 1, 3, 2], "price": [1.5, 2.0, None, 4.25]})


@pytest.fixture
def manager():
    from halvoracore.sheetmgr import WorksheetManager

    return WorksheetManager()


@pytest.fixture
def loaded(manager, frame):
    from halvoracore.wire_base import InMemoryConnConf

    assert manager.load(InMemoryConnConf(df=frame)).success
    return manager


@pytest.fixture
def worker():
    fake = FakeWorker()
    yield fake
    fake.close()


@pytest.fixture
def node(worker):
    from halvoracore.cloud_model import CloudRegion, LocalCloudNode

    region = CloudRegion("local", "container", "Local container", "local")
    node = LocalCloudNode(region=region, dns_address="127.0.0.1", port=50000)
    node.name = "w1"
    return node


class APIManager:
    """The worker API manager's calls, over a real socket to the fake worker."""

    def __init__(self, worker):
        self.worker = worker
        self.created, self.uploads = [], []

    def create_process(self, node, pool=True):
        from halvoracore.core_types import OPResult
        from halvoracore.node_socket import WebSocketClient

        self.created.append(pool)
        socket = WebSocketClient(node, process_id=self.worker.process_id, client_timeout_sec=5)
        return socket, self.worker.process_id, OPResult(success=True)

    @staticmethod
    def _socket(node_socket):
        assert node_socket, "If no node_socket is provided Worker and process_id must be provided"
        return node_socket

    def get_op_result(self, request, node_socket=None, **kw):
        return self._socket(node_socket).api_get_op_result(request)

    def get_df(self, request, node_socket=None, **kw):
        return self._socket(node_socket).api_get_df(request)

    def get_response(self, request, node_socket=None, **kw):
        return self._socket(node_socket).api_get_response(request)

    def upload_files(self, client_path_list, node_path, client_path_to_cut=None, recursive=False,
                     skip_unmodified_files=True, node=None, node_socket=None):
        assert node_socket or node, "If no node_socket is provided Worker must be provided"
        self.uploads.append(dict(client_path_list=client_path_list, node_path=node_path,
                                 client_path_to_cut=client_path_to_cut, recursive=recursive,
                                 skip_unmodified_files=skip_unmodified_files))
        for path in client_path_list:
            rel = os.path.relpath(path, client_path_to_cut) if client_path_to_cut else os.path.basename(path)
            with open(path, "rb") as f:
                self.worker.files[f"{node_path}/{rel}"] = (f.read(), os.path.getmtime(path))


@pytest.fixture
def api(monkeypatch, worker):
    return set_neighbour(monkeypatch, "halvoracore.node_api", "node_api_glbl", APIManager(worker))


class Transfers:
    """One-file transfers between this machine and the fake worker's disk."""

    def __init__(self, worker):
        self.worker = worker
        self.fail = None

    def _manager(self, source, target_path, move):
        from halvoracore.core_types import OPResult
        from halvoracore.wire_messages import FileStatus

        handler = SimpleNamespace(target_file_status_list=[FileStatus(target_path, -1, -1)])
        manager = SimpleNamespace(handler=None, file_transfer_def=SimpleNamespace(source_path_list=[source]))

        def get_ready():
            manager.handler = handler
            return OPResult(success=True)

        def transfer():
            if self.fail:
                return OPResult(error=True, msg="Transfer stopped with error", details=self.fail)
            move()
            return OPResult(success=True, msg="Transfer finished successfully")

        manager.get_ready, manager.transfer = get_ready, transfer
        return manager

    def create_upload_to_worker_file_transfer_manager(self, file_path, target_dir_path, node):
        target = f"{target_dir_path}/{os.path.basename(file_path)}"

        def move():
            with open(file_path, "rb") as f:
                self.worker.files[target] = (f.read(), os.path.getmtime(file_path))
        return self._manager(file_path, target, move)

    def create_download_from_worker_file_transfer_manager(self, file_path, target_dir_path, node):
        target = os.path.join(target_dir_path, os.path.basename(file_path))

        def move():
            os.makedirs(target_dir_path, exist_ok=True)
            with open(target, "wb") as f:
                f.write(self.worker.files[file_path][0])
        return self._manager(file_path, target, move)


@pytest.fixture
def transfers(monkeypatch, worker):
    return set_neighbour(monkeypatch, "halvoracore.transfer_planner", "FileTransferManagerFactory", Transfers(worker))


def _texts(manager):
    return [(e.activity_state.value, e.activity_type.value, e.activity_text) for e in manager.sheetdoc.activity_log_list]


@pytest.fixture
def texts():
    """(state, type, text) of each activity entry of a manager's worksheet."""
    return _texts


@pytest.fixture
def rows_given_to_openpyxl(monkeypatch):
    """How many frame rows the export hands to openpyxl's row writer."""
    import openpyxl.utils.dataframe as module

    seen = []
    real = module.dataframe_to_rows
    monkeypatch.setattr(module, "dataframe_to_rows", lambda df, **kw: seen.append(len(df)) or real(df, **kw))
    return seen
