"""Worker creation and its wait, the choice of a worker, task runs and termination."""
import base64
import json

import pytest

from halvoracore.k8s_console_api import K8sResponseConverter
from halvoracore.util import HlvList
from halvoracore.worker_pool import Worker
from tests.fakes.regions_neighbours import failed, ok
from tests.region_hub.test_region_lists import image, size
from tests.region_hub.conftest import pod


def node_of(region, name="Worker-100", instance_id="i-new", memory_gb=8, state="RUNNING"):
    return K8sResponseConverter().convert_pod_dict_to_compute_node(
        pod=pod(name, instance_id, memory_gb, state), region=region.get_k8s_region(), port=443, access_tokens=None)


@pytest.fixture
def catalogue(neighbours):
    neighbours.cloud.sizes = [size("small"), size("large")]
    neighbours.cloud.images = [image("img:old", 1), image("img:new", 7)]
    return neighbours


def launch_call(neighbours):
    (_, kw), = neighbours.node_api.named("launch_node")
    return kw


def test_default_worker_is_named_by_the_counter_and_waited_for(region, catalogue, pods, halvora_caplog):
    halvora_caplog.set_level("DEBUG", logger="halvora.core.sdk")
    catalogue.node_api.launched = node_of(region)
    worker = region.create_worker()
    kw = launch_call(catalogue)
    assert kw["region"] is region.get_k8s_region() and kw["additional_params"] is None
    assert (kw["instance_config"].name, kw["instance_config"].instance_template.instance_template_id,
            kw["instance_type_def"].instance_type) == ("Worker-100", "img:new", "small")
    (_, wait), = catalogue.node_api.named("wait_until_node_to_be_ready")
    assert wait == {"region": kw["region"], "instance_id": "i-new", "initial_wait_secs": 3}
    assert worker.name == "Worker-100" and list(region._Region__worker_list) == [worker]
    messages = halvora_caplog.messages
    assert "Could not retrieve the default cloud worker size since no size was set as default. Will default to first one." in messages
    assert messages.count("Using the default worker size 'small' and image 'img:new'.") == 1
    assert "Worker-100 is ready." in messages


def test_configuration_keys_and_launch_parameters(region, catalogue, halvora_caplog):
    halvora_caplog.set_level("DEBUG", logger="halvora.core.sdk")
    catalogue.node_api.launched = node_of(region)
    params = base64.b64encode(json.dumps({"API_KEY": "s3cr3t-value"}).encode()).decode()
    config = {"cloud_worker_size": "xl", "worker_image": "img:mine", "additional_params": params}
    region.create_worker(config, wait_until_ready=False)
    kw = launch_call(catalogue)
    assert kw["instance_type_def"].instance_type == "xl"
    assert kw["instance_config"].instance_template.instance_template_id == "img:mine"
    assert kw["additional_params"].to_dict()["API_KEY"] == "s3cr3t-value"
    assert config["worker_size"] == "small" and not catalogue.node_api.named("wait_until_node_to_be_ready")
    assert "Using the default worker size 'small'." in halvora_caplog.messages
    assert "s3cr3t-value" not in halvora_caplog.text and "API_KEY" in halvora_caplog.text
    assert [c[0] for c in catalogue.cloud.calls] == ["list_instance_types"]


@pytest.mark.parametrize("ready, raised, text", [
    (False, SystemError, "Worker-100 did not get ready. Please try again later."),
    (TimeoutError("slow"), TimeoutError, "slow"),
])
def test_worker_that_does_not_get_ready_is_not_cached(region, catalogue, ready, raised, text):
    catalogue.node_api.launched, catalogue.node_api.ready = node_of(region), ready
    with pytest.raises(raised, match=text):
        region.create_worker({"worker_size": "s", "worker_image": "i"})
    assert list(region._Region__worker_list) == []


@pytest.mark.parametrize("node, result, text", [
    (None, ok("Started"), "Could not launch kubernetes Worker 'Worker-100': Started - None"),
    ("node", failed("no room", "quota"), "Could not launch kubernetes Worker 'Worker-100': no room - quota"),
])
def test_failed_launch(region, catalogue, node, result, text):
    catalogue.node_api.launched = node_of(region) if node else None
    catalogue.node_api.launch_result = result
    with pytest.raises(SystemError, match=text):
        region.create_worker({"worker_size": "s", "worker_image": "i"})


def test_no_sizes_or_images(region, neighbours):
    with pytest.raises(SystemError, match="could not retrieve default worker sizes"):
        region.create_worker({"cloud_worker_size": "x", "worker_image": "i"})
    neighbours.cloud.sizes = [size("s")]
    region.reload_worker_size_list()
    with pytest.raises(SystemError, match="could not retrieve default worker images"):
        region.create_worker()


def test_counter_unavailable_and_bad_parameters(region, catalogue, pods):
    pods.counter = None
    catalogue.node_api.launched = node_of(region)
    with pytest.raises(ValueError):
        region.create_worker({"worker_size": "s", "worker_image": "i", "additional_params": ""})
    region.create_worker({"worker_size": "s", "worker_image": "i"}, wait_until_ready=False)
    name = launch_call(catalogue)["instance_config"].name
    assert name.startswith("Worker-") and 10000 <= int(name[7:]) <= 100000


def listed(region, pods, *specs):
    pods.pods = [pod(*spec) for spec in specs]
    region.reload_worker_list()


@pytest.mark.parametrize("specs, chosen, suffix", [
    ([("Worker-1", "i-1", 8), ("Worker-2", "i-2", 32, "TERMINATING")], "Worker-1", ""),
    ([("Worker-1", "i-1", 16), ("Worker-2", "i-2", 16)], "Worker-1", ""),
    ([("Worker-1", "i-1", 8), ("Worker-2", "i-2", 32), ("Worker-3", "i-3", 16)], "Worker-2",
     " (has the largest memory of running)"),
    ([("Worker-1", "i-1", 0), ("Worker-2", "i-2", 32)], "Worker-1", ""),
])
def test_existing_worker_is_reused(region, pods, halvora_caplog, specs, chosen, suffix):
    halvora_caplog.set_level("INFO")
    listed(region, pods, *specs)
    assert region.get_or_create_worker().name == chosen
    assert f"Re-using existing {chosen}{suffix}." in halvora_caplog.messages


def test_a_configuration_or_no_candidate_creates(region, catalogue, pods, halvora_caplog):
    halvora_caplog.set_level("INFO")
    listed(region, pods, ("Worker-1", "i-1"), ("Worker-2", "i-2", 8, "TERMINATING"))
    catalogue.node_api.launched = node_of(region)
    assert region.get_or_create_worker({"worker_size": "s", "worker_image": "i"}).name == "Worker-100"
    region._Region__worker_list = HlvList(region._Region__worker_list[1:2])
    assert region.get_or_create_worker().name == "Worker-100"
    assert halvora_caplog.messages.count("No workers found, creating a new one.") == 2


def test_on_a_worker_the_local_worker_is_returned(region, monkeypatch, halvora_caplog):
    monkeypatch.setenv("K8S_WORKER_NODE_INSTANCE_ID", "i-local")
    from halvoracore.run_context import run_context_glbl
    monkeypatch.setattr(type(run_context_glbl), "is_worker", property(lambda self: True))
    first, second = region.get_or_create_worker(), region.get_local_worker(1, x=2)
    assert first is not second and first._node.is_local_container
    assert list(region._Region__worker_list) == []


def test_local_worker_refused_off_a_worker(region):
    with pytest.raises(SystemError, match="^Your code is not running on a Halvora AI Worker"):
        region.get_local_worker()


class TaskWorker(Worker):
    """A worker whose task steps are recorded; `fail` names the step that raises."""

    def __init__(self, region, outcome=True, fail=None):
        super().__init__(region)
        self.steps, self.outcome, self.fail = [], outcome, fail

    def _step(self, name, value):
        self.steps.append((name, value))
        if self.fail == name:
            raise RuntimeError(name + " failed")

    def upload_files(self, source, destination=None):
        self._step("upload", source)
        return "/home/ubuntu/halvora/upload/code"

    def run_task(self, task_file_path):
        self._step("run", task_file_path)
        return "uuid-1"

    def check_task(self, task_uuid):
        self._step("check", task_uuid)
        return self.outcome

    def terminate(self):
        self.steps.append(("terminate", None))


@pytest.mark.parametrize("outcome, fail, raised", [
    (True, None, None),
    (False, None, SystemError),
    (True, "upload", RuntimeError),
    (True, "check", RuntimeError),
])
def test_task_run_terminates_its_worker(region, monkeypatch, tmp_path, outcome, fail, raised):
    worker = TaskWorker(region, outcome, fail)
    monkeypatch.setattr(type(region), "create_worker", lambda self, config=None: worker)
    if raised is None:
        assert region.run_task(str(tmp_path), "job.py") is None
    else:
        with pytest.raises(raised) as error:
            region.run_task(str(tmp_path), "job.py")
        if raised is SystemError:
            assert "/home/ubuntu/halvora/upload/code/job.py" in str(error.value)
    assert worker.steps[-1] == ("terminate", None)
    if fail is None:
        assert worker.steps[:3] == [("upload", str(tmp_path)), ("run", "/home/ubuntu/halvora/upload/code/job.py"),
                                    ("check", "uuid-1")]


def test_terminate_worker_by_number_and_all(region, pods, neighbours, halvora_caplog):
    halvora_caplog.set_level("INFO")
    listed(region, pods, ("Worker-7", "i-7"), ("Worker-12", "i-12"))
    assert region.terminate_worker(12) is True
    (_, kw), = neighbours.node_api.named("terminate_node")
    assert (kw["instance_id"], kw["stop_reason"], kw["auth"]) == ("i-12", "sdk_requested", None)
    assert [w.name for w in region._Region__worker_list] == ["Worker-7"]
    assert region.terminate_worker("nope") is False
    assert "Could not locate worker: nope" in halvora_caplog.messages
    assert region.terminate_worker("nope", all_workers=True) is True
    assert "Terminated all workers." in halvora_caplog.messages
    pods.pods = []
    region.reload_worker_list()
    assert region.terminate_all_workers() is False
    assert "No worker found." in halvora_caplog.messages


def test_terminate_all_stops_at_the_first_error(region, pods, neighbours):
    listed(region, pods, ("Worker-1", "i-1"), ("Worker-2", "i-2"), ("Worker-3", "i-3"))
    calls = []

    def terminate_node(**kw):
        calls.append(kw["instance_id"])
        if kw["instance_id"] == "i-2":
            raise ConnectionError("console down")
        return ok()

    neighbours.node_api.terminate_node = terminate_node
    with pytest.raises(ConnectionError, match="console down"):
        region.terminate_all_workers()
    assert calls == ["i-1", "i-2"]
    assert [w.name for w in region._Region__worker_list] == ["Worker-2", "Worker-3"]
