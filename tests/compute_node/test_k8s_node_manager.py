"""The Kubernetes node manager against the loopback console: every cloud
operation is one console call, starting and stopping send nothing, and a dry
run launches nothing."""
import base64
import json

import pytest

from halvoracore.cloud_model import AdditionalParams, CloudInstanceConfig, CloudInstanceTypeDef, InstanceTemplate
from halvoracore.cloud_model import K8sCloudNode, NodeState
from halvoracore.core_types import OPResultErrorCode

from tests.fakes.console_workers import pod, workers_of


@pytest.fixture
def manager(k8s_region):
    from halvoracore.compute_node import K8sNodeManager

    return K8sNodeManager(k8s_region)


@pytest.fixture
def size():
    size = CloudInstanceTypeDef.get_empty_k8s()
    size.instance_type = "Small"
    return size


def config(region, name="Worker-7"):
    return CloudInstanceConfig(name=name, instance_template=InstanceTemplate(
        instance_template_id="registry.local/worker:1.2", region=region))


def sent(console):
    return [r for r in console.requests if "/console/api/" in r[1]]


def test_the_console_lists_the_workers(manager, console, k8s_region):
    workers_of(console).pods += [pod("w-1"), pod("w-2", state="PENDING", name="Worker-2")]
    nodes, result = manager.list_instances()
    assert result.success and all(isinstance(n, K8sCloudNode) for n in nodes)
    assert [(n.instance_id, n.name, n.state) for n in nodes] == [
        ("w-1", "pod-w-1", NodeState.RUNNING), ("w-2", "Worker-2", NodeState.PENDING)]
    console.fail_next.append((500, {"detail": "broken"}))
    nodes, result = manager.list_instances()
    assert nodes == [] and result.error and result.msg.startswith("Could not list Workers")


def test_launch_hands_the_configuration_to_the_console(manager, console, k8s_region, size):
    params = AdditionalParams({"team": "data"})
    node, result = manager.launch_node(size, config(k8s_region), auto_shut_down_minutes=30,
                                       additional_params=params)
    assert result.success and node.name == "Worker-7" and node.state == NodeState.PENDING
    manager.launch_node(size, config(k8s_region), auth=object(), username="someone",
                        wait_until_cloud_provider_ready=True, auto_shut_down_minutes=30, additional_params=params)
    first, second = workers_of(console).launches
    assert first == second
    assert (first["container_image"], first["display_name"], first["worker_node_type"],
            first["auto_shut_down_minutes"]) == ("registry.local/worker:1.2", "Worker-7", "Small", "30")
    assert json.loads(base64.b64decode(first["additional_params"])) == params.to_dict()


def test_a_dry_run_sends_nothing(manager, console, k8s_region, size):
    node, result = manager.launch_node(size, config(k8s_region), dry_run=True)
    assert node is None and result.error and result.error_code == OPResultErrorCode.DRY_RUN_OPERATION
    assert sent(console) == []


def test_start_and_stop_send_nothing(manager, console):
    assert manager.start_node("w-1", wait_until_cloud_provider_ready=True, reboot=True) is None
    assert manager.stop_node("w-1") is None
    assert sent(console) == []


@pytest.mark.parametrize("reason, sent_reason", [(None, "api_requested"), ("user asked", "userasked")])
def test_terminate_passes_the_stop_reason(manager, console, reason, sent_reason):
    workers_of(console).pods.append(pod("w-1"))
    assert manager.terminate_node("w-1", stop_reason=reason).success
    assert workers_of(console).stop_reasons == [("w-1", sent_reason)]
    assert workers_of(console).pods == []


def test_templates_and_sizes_come_from_the_console(manager, console):
    public, result = manager.list_instance_templates()
    private, _ = manager.list_instance_templates(is_public=False)
    assert result.success
    assert [t.instance_template_id for t in public] == [t.instance_template_id for t in private] == [
        "registry.local/worker:1.2", "registry.local/worker-gpu:1.2"]
    sizes, result = manager.list_instance_types()
    assert result.success and [(s.instance_type, s.default) for s in sizes] == [("Small", True), ("Large", False)]
