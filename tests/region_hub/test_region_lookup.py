"""Workers by name or number and connections by uuid or name, with one early reload."""
import pytest

from tests.region_hub.conftest import pod, saved_connections
from tests.region_hub.test_region_lists import connection, requests_to


@pytest.fixture
def workers(region, pods, clock):
    pods.pods = [pod("Worker-7", "i-7"), pod("Worker-12", "i-12"), pod("Worker-abc", "i-abc")]
    region.reload_worker_list()
    return pods


@pytest.mark.parametrize("wanted, found", [
    (12, "Worker-12"), ("12", "Worker-12"), ("worker-12", "Worker-12"), ("WORKER-12", "Worker-12"),
    ("abc", "Worker-abc"), ("WORKER-ABC", "Worker-abc"), ("ABC", None), ("Worker-012", None),
])
def test_get_worker(region, workers, wanted, found):
    worker = region.get_worker(wanted)
    assert (worker.name if worker else None) == found


def test_a_miss_reloads_only_a_list_older_than_3_seconds(region, workers, console, clock):
    clock.tick(2)
    assert region.get_worker("Worker-99") is None
    assert requests_to(console, "workernode/workernode/") == 1
    clock.tick(3)
    workers.pods.append(pod("Worker-99", "i-99"))
    assert region.get_worker(99).name == "Worker-99"
    assert requests_to(console, "workernode/workernode/") == 2


def test_failed_early_reload_raises(region, workers, area, clock):
    clock.tick(5)
    area.refuse["/console/api/workernode/workernode/"] = (500, {})
    with pytest.raises(ConnectionError, match="^List workers: "):
        region.get_worker("Worker-99")


@pytest.fixture
def conns(region, console, clock):
    saved_connections(console, connection("U-1", "Sales DB"), connection("u-2", "sales db"),
                      connection("u-3", "U-1"), connection("u-4", "Orders"))


def test_get_connection_by_uuid_and_name(region, conns):
    assert region.get_connection("u-1").uuid == "U-1"
    assert region.get_connection("ORDERS").uuid == "u-4"
    with pytest.raises(NameError) as raised:
        region.get_connection("SALES DB")
    assert str(raised.value).startswith("2 connections have the same name 'sales db'. Please rename connections")


def test_missing_connection_after_failed_reloads(region, conns, console, clock):
    region.connection_list
    clock.tick(5)
    console.fail_next.append((500, {}))
    assert region.get_connection("nothing") is None
    assert requests_to(console, "conn/connection/") == 2
