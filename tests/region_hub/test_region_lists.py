"""The region's cached lists: reload periods on a fake clock, failures, order and read-only copies."""
import pytest

from halvoracore.cloud_model import CloudInstanceTypeDef, InstanceTemplate
from halvoracore.worker_pool import Worker, WorkerImage, WorkerSize
from tests.fakes.console_regions import service_record
from tests.fakes.regions_neighbours import failed, ok
from tests.region_hub.conftest import add_on_services, pod, saved_connections


API = "/console/api/"


def requests_to(console, path):
    return sum(1 for _, p in console.requests if p == API + path)


def refuse(area, path, status=500):
    area.refuse[API + path] = (status, {"detail": "refused"})


def test_worker_list_reloads_only_after_its_period(region, console, pods, clock):
    pods.pods = [pod("Worker-1", "i-1"), pod("Worker-2", "i-2", state="TERMINATING")]
    first = region.worker_list
    assert [w.name for w in first] == ["Worker-1", "Worker-2"] and all(type(w) is Worker for w in first)
    clock.tick(15)
    second = region.worker_list
    assert requests_to(console, "workernode/workernode/") == 1
    assert second is not first and list(second) == list(first) and first.read_only and second.read_only
    assert not region._Region__worker_list.read_only
    clock.tick(0.5)
    assert [w.region for w in region.worker_list] == [region, region]
    assert requests_to(console, "workernode/workernode/") == 2


def test_failed_worker_list_raises_until_a_load_succeeds(region, area, pods, clock):
    pods.pods = [pod("Worker-1", "i-1")]
    region.reload_worker_list()
    cached = region._Region__worker_list
    clock.tick(20)
    refuse(area, "workernode/workernode/")
    for _ in range(2):
        with pytest.raises(ConnectionError, match="^List workers: Could not list Workers"):
            region.worker_list
    assert region._Region__worker_list is cached
    area.refuse.clear()
    assert [w.name for w in region.worker_list] == ["Worker-1"]


@pytest.mark.parametrize("prop, route, failure", [
    ("model_list", "modelhost/models/", "Could not load models: "),
    ("model_prefix_list", "modelhost/model-prefixes/", "Could not load model prefixes: "),
    ("app_list", "apphost/apps/", "Could not load apps: "),
    ("app_prefix_list", "apphost/app-prefixes/", "Could not load app prefixes: "),
    ("model_deployment_list", "modelhost/model-deployments/", "Could not load model deployment list: "),
    ("app_deployment_setting_list", "apphost/app-deployments/", "Could not load app deployment setting list: "),
])
def test_record_list_failure_is_logged_once_per_period(region, console, area, clock, halvora_caplog, prop, route,
                                                       failure):
    refuse(area, route)
    assert list(getattr(region, prop)) == []
    clock.tick(10)
    assert list(getattr(region, prop)) == []
    assert requests_to(console, route) == 1
    assert [m for m in halvora_caplog.messages if m.startswith(failure)] and len(
        [m for m in halvora_caplog.messages if m.startswith(failure)]) == 1
    clock.tick(31)
    getattr(region, prop)
    assert requests_to(console, route) == 2


def test_model_records_come_as_the_console_lists_them(region, area):
    area.model_prefixes = [{"key": "pk", "prefix": "sales"}]
    area.models = [{"id": 5, "name": "m", "model_prefix": area.model_prefixes[0]}]
    assert [(p.key, p.prefix) for p in region.model_prefix_list] == [("pk", "sales")]
    assert [m.model_id for m in region.model_list] == [5]


def test_add_ons_found_and_opened(region, console, neighbours, halvora_caplog):
    add_on_services(console, service_record("Flow", "flow", url="https://flow.example.com"),
                     service_record("flow", "second"), service_record("Flow", "third", url="https://x"))
    assert region.get_addon("Flow").external_service.name == "flow"
    assert region.get_addon("FLOW") is None
    region.open_addon("Flow")
    region.open_addon("nothing")
    assert "Could not locate Addon nothing" in halvora_caplog.messages
    assert neighbours.opened == ["https://flow.example.com"]
    with pytest.raises(ValueError, match="Could not locate addon url."):
        region.open_addon("flow")


def test_failed_add_on_list_raises(region, console):
    region.get_access_token()
    console.fail_next.append((401, {"detail": "no"}))
    with pytest.raises(ConnectionError, match="^Could not load Add-ons: "):
        region.addon_list
    assert region._Region__addon_list_last_loaded is None


def connection(uuid, name):
    return {"uuid": uuid, "name": name, "connection_type": "S3"}


def test_connections_sorted_by_name_and_kept_on_failure(region, console, clock):
    saved_connections(console, connection("u1", "beta"), connection("u2", "Alpha"), connection("u3", "alpha"))
    assert [c.name for c in region.connection_list] == ["Alpha", "alpha", "beta"]
    assert [c.name for c in region._Region__connection_list] == ["beta", "Alpha", "alpha"]
    clock.tick(31)
    console.fail_next.append((500, {}))
    assert len(region.connection_list) == 3
    region.reload_connection_list()
    region.reload_connection_list()
    assert requests_to(console, "conn/connection/") == 4


def size(name, default=False, memory=8.0):
    return CloudInstanceTypeDef("k8s", name, 0.0, 2, memory, 0, None, None, [], [], 0.0, default=default)


def image(url, order):
    return InstanceTemplate(instance_template_id=url, region=None, name=url, order=order)


def test_sizes_and_images(region, neighbours, clock):
    neighbours.cloud.sizes = [size("small"), size("large", default=True)]
    neighbours.cloud.images = [image(u, o) for u, o in [("a", 5), ("b", None), ("c", 0), ("d", 10), ("e", -1000000)]]
    assert [s.name for s in region.worker_size_list] == ["small", "large"]
    assert all(type(s) is WorkerSize for s in region.worker_size_list)
    assert [i.url for i in region.worker_image_list] == ["d", "a", "c", "b", "e"]
    assert type(region.worker_image_list[0]) is WorkerImage
    calls = neighbours.cloud.calls
    assert [c[0] for c in calls] == ["list_instance_types", "list_current_instance_templates"]
    assert calls[1][1] is region.get_k8s_region() and calls[1][2:] == (None, True)


def test_failed_sizes_raise_every_read(region, neighbours):
    neighbours.cloud.sizes_result = failed("Could not get Worker types.", "500")
    for _ in range(2):
        with pytest.raises(ConnectionError, match="^Could not load Worker Sizes: Could not get Worker types."):
            region.worker_size_list
    neighbours.cloud.sizes_result, neighbours.cloud.sizes = ok(), [size("small")]
    assert [s.name for s in region.worker_size_list] == ["small"]


def test_remove_worker_from_cache_ignores_case_and_keeps_the_stamp(region, pods):
    pods.pods = [pod("Worker-1", "i-1"), pod("worker-1", "i-9"), pod("Worker-2", "i-2")]
    region.reload_worker_list()
    stamp = region._Region__worker_list_last_loaded
    region.remove_worker_from_cache("WORKER-1")
    assert [w.name for w in region._Region__worker_list] == ["Worker-2"]
    assert region._Region__worker_list_last_loaded is stamp


def test_tokens_of_the_region_login(region, console):
    refresh, access = region.get_refresh_and_access_token()
    assert refresh == region.refresh_token and access in console.valid_tokens
    assert region.get_access_token() == access
