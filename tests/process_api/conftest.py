import pandas as pd
import pytest

from fakes import process_neighbours
from fakes.worker_service import FakeWorker


class Worker:
    """The Worker that made the handles: its region and its process list."""

    def __init__(self, region=None):
        self.region = region
        self.removed = []

    def remove_proc_from_cache(self, proc_id):
        self.removed.append(proc_id)


@pytest.fixture
def worker():
    fake = FakeWorker()
    yield fake
    fake.close()


@pytest.fixture
def node(monkeypatch):
    from halvoracore.cloud_model import CloudRegion, LocalCloudNode

    region = CloudRegion("local", "container", "Local container", "local")
    return LocalCloudNode(region=region, dns_address="127.0.0.1", port=50000, name="wn-local")


@pytest.fixture
def api(monkeypatch, worker, node):
    return process_neighbours.install(monkeypatch, worker, node)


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


def worker_df(worker):
    return worker.sheet["df"]
