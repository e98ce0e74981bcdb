import pytest

from halvoracore.cloud_model import K8sRegion
from halvoracore.console_records import K8sConfig
from halvoracore.k8s_console_api import K8sResponseConverter
from tests.fakes import regions_neighbours

K8S_REGION = K8sRegion(K8sConfig(host_url="https://console.example.com", email="ana@example.com", username="ana"))


class RegionDouble:
    """The owning region: records the cache removals a termination makes."""

    def __init__(self):
        self.removed = []

    def remove_worker_from_cache(self, worker_name):
        self.removed.append(worker_name)


@pytest.fixture
def neighbours(monkeypatch):
    return regions_neighbours.install(monkeypatch)


@pytest.fixture
def region():
    return RegionDouble()


def node(name="Worker-5", instance_id="i-5", state="RUNNING", memory_gb=16.0):
    pod = {"name": name.lower(), "display_name": name, "instance_id": instance_id, "state": state,
           "container_image": "registry.example.com/worker:1",
           "wn_type": {"name": "large", "cpu_cores": 4, "memory_gb": memory_gb}}
    return K8sResponseConverter().convert_pod_dict_to_compute_node(pod=pod, region=K8S_REGION, port=443,
                                                                   access_tokens=None)


@pytest.fixture
def worker(region, neighbours):
    from halvoracore.worker_pool import Worker

    handle = Worker(region)
    handle.assign_node(node())
    return handle

