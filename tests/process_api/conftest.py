import pandas as pd
import pytest

from fakes import cloud_manager_stand_in
from fakes.worker_service import FakeWorker


class Worker:
    """The Worker that made the handles: its region and its process list."""

    def __init__(self, region=None):
        self.region = region
        self.removed = []

    def remove_proc_from_cache(self, proc_id):
        self.removed.append(proc_id)


@pytest.fixture(autouse=True)
def cloud(monkeypatch):
    """The cloud manager that the worker API manager reaches for its node records."""
    return cloud_manager_stand_in.install(monkeypatch)


@pytest.fixture
def worker(monkeypatch):
    """A loopback worker whose process 0 is its node service."""
    from halvoracore.wire_protocol import SysCmd

    fake = FakeWorker.node_service()
    monkeypatch.setattr(SysCmd, "INTERNAL_PORT_RANGE_BEGIN", fake.base_port)
    yield fake
    fake.close()


@pytest.fixture
def node(worker):
    from halvoracore.cloud_model import CloudRegion, LocalCloudNode

    region = CloudRegion("local", "container", "Local container", "local")
    return LocalCloudNode(region=region, dns_address="127.0.0.1", port=worker.base_port, name="wn-local")


@pytest.fixture
def api():
    from halvoracore.node_api import node_api_glbl

    return node_api_glbl


@pytest.fixture
def owner():
    return Worker()


@pytest.fixture
def make_proc(api, node, owner):
    from halvoracore.process_api import Process

    made = []

    def make():
        proc = Process(node, owner)
        made.append(proc)
        return proc
    yield make
    for proc in made:
        proc.alive = False


@pytest.fixture
def csv_path(tmp_path):
    path = tmp_path / "sales.csv"
    pd.DataFrame({"city": ["Oslo", "Rome", "Oslo", "Lima"], "units": [3, 1, 4, 2],
                  "price": [2.5, None, 1.5, 3.0],
                  "day": ["2024-01-01", "2024-01-01", "2024-01-02", "2024-01-03"]}).to_csv(path, index=False)
    return str(path)


@pytest.fixture
def no_heartbeat(monkeypatch):
    """Loads start no heartbeat thread; the started ones are counted."""
    from halvoracore.process_api import Process

    starts = []
    monkeypatch.setattr(Process, "_start_heartbeat", lambda self: starts.append(self))
    return starts


@pytest.fixture
def loaded(make_proc, csv_path, no_heartbeat):
    proc = make_proc()
    proc.load({"conn_type": "WORKER_FILE", "file_path": csv_path})
    return proc


def sheet(worker):
    """The worksheet of the one process a handle opened on the fake worker."""
    (only,) = [s for number, s in worker.sheets.items() if number]
    return only


def sdk(caplog):
    """The messages of the handle's own logger; other loggers (the fake servers') are left out."""
    return [r.getMessage() for r in caplog.records if r.name == "halvora.core.sdk"]


@pytest.fixture
def sleeps(monkeypatch):
    """time.sleep of this test's thread, recorded and not slept; other threads sleep as ever."""
    import threading
    import time

    real, me, recorded = time.sleep, threading.get_ident(), []

    def sleep(seconds):
        if threading.get_ident() != me:
            return real(seconds)
        recorded.append(seconds)
    monkeypatch.setattr("time.sleep", sleep)
    return recorded
