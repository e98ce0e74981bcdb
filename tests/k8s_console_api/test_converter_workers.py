"""Worker pods, sizes and images of the console into nodes, instance types and templates."""
import base64
from datetime import datetime

import pytest

from halvoracore.cloud_model import (AdditionalParams, CloudInstanceConfig, InstanceTemplate, InstanceTemplatePayType,
                                     K8sCloudNode, K8sRegion, NodeState)
from halvoracore.console_records import K8sConfig
from halvoracore.k8s_console_api import K8sResponseConverter

CONVERTER = K8sResponseConverter()
REGION = K8sRegion(K8sConfig(host_url="https://console.example.com", email="me@example.com"))
SIZE = {"name": "small", "cpu_cores": 2, "memory_gb": "8"}
TOKENS = object()


def pod(**changes):
    record = {"name": "w-1", "instance_id": "abc", "wn_type": dict(SIZE), "state": "RUNNING",
              "container_image": "registry.example.com/worker:1.2"}
    record.update(changes)
    return {k: v for k, v in record.items() if v is not ...}


def listed(record, **kw):
    return CONVERTER.convert_pod_dict_to_compute_node(pod=record, region=REGION, port=443, access_tokens=TOKENS, **kw)


def test_listed_pod_becomes_node_of_the_region():
    params = AdditionalParams({"a": "1"})
    node = listed(pod(), additional_params=params)
    assert type(node) is K8sCloudNode
    assert (node.region, node.instance_id, node.uuid, node.name, node.dns_address, node.port, node.state) == (
        REGION, "abc", "abc", "w-1", "console.example.com", 443, NodeState.RUNNING)
    assert node.access_tokens is TOKENS and node.additional_params is params
    assert (node.instance_type_def.instance_type, node.instance_type_def.cpu_cores) == ("small", 2.0)
    template = node.instance_config.instance_template
    assert (template.instance_template_id, template.region, template.name) == (
        "registry.example.com/worker:1.2", REGION, "registry.example.com/worker:1.2")


@pytest.mark.parametrize("changes, name", [
    ({"display_name": "Mine"}, "Mine"),
    ({"display_name": None}, None),
    ({"name": 17}, 17),
])
def test_node_name(changes, name):
    assert listed(pod(**changes)).name == name


def test_numeric_instance_id_becomes_text():
    node = listed(pod(instance_id=42))
    assert (node.instance_id, node.uuid) == ("42", "42")


def test_launch_configuration_is_kept_and_image_not_read():
    config = CloudInstanceConfig(instance_template=InstanceTemplate("img", REGION))
    node = CONVERTER.convert_pod_dict_to_compute_node(pod(container_image=...), 80, REGION, TOKENS, config)
    assert node.instance_config is config and node.port == 80 and node.additional_params is None


@pytest.mark.parametrize("changes, error", [
    ({"display_name": "x", "name": ...}, KeyError),
    ({"wn_type": ...}, KeyError),
    ({"state": ...}, KeyError),
    ({"instance_id": ...}, AssertionError),
    ({"container_image": ...}, AssertionError),
    ({"state": "Running"}, ValueError),
])
def test_malformed_pod_fails(changes, error):
    with pytest.raises(error):
        listed(pod(**changes))


def test_missing_instance_id_is_a_bare_assertion():
    with pytest.raises(AssertionError) as raised:
        listed(pod(instance_id=...))
    assert raised.value.args == ()


@pytest.mark.parametrize("state, expected", [
    ("RUNNING", NodeState.RUNNING), ("TERMINATING", NodeState.SHUTTING_DOWN),
    ("CAPACITY_NOT_AVAILABLE", NodeState.CAPACITY_NOT_AVAILABLE),
])
def test_pod_state(state, expected):
    assert K8sResponseConverter.convert_pod_state_to_node_state(state) is expected
    assert CONVERTER.convert_pod_state_to_node_state(pod_state=state) is expected


def test_minimal_size_gets_the_fixed_fields():
    size = K8sResponseConverter.convert_worker_node_type_dict_to_instance_type({"name": "s", "cpu_cores": "4",
                                                                                "memory_gb": 16})
    assert (size.cloud, size.instance_type, size.power, size.cpu_cores, size.memory_gb, size.gpu_cores,
            size.local_ssd, size.network, size.instance_family_list, size.available_regions, size.discount,
            size.default, size.distributed) == ("k8s", "s", 0.0, 4.0, 16.0, 0.0, None, None, [], [], 0.0, False,
                                                False)
    assert type(size.cpu_cores) is float
    other = K8sResponseConverter.convert_worker_node_type_dict_to_instance_type(SIZE)
    assert other.instance_family_list is not size.instance_family_list


@pytest.mark.parametrize("value, expected", [
    (True, True), ("true", True), ("TRUE", True), ("True", True), (1, False), ("yes", False), (None, False),
    (False, False),
])
def test_size_flags(value, expected):
    size = K8sResponseConverter.convert_worker_node_type_dict_to_instance_type(
        {**SIZE, "default": value, "distributed": value})
    assert (size.default, size.distributed) == (expected, expected)


def test_gpus_are_passed_unconverted():
    size = K8sResponseConverter.convert_worker_node_type_dict_to_instance_type({**SIZE, "gpus": "1"})
    assert size.gpu_cores == "1"


@pytest.mark.parametrize("changes, error", [
    ({"name": ...}, KeyError), ({"cpu_cores": ...}, KeyError), ({"memory_gb": ...}, KeyError),
    ({"cpu_cores": "four"}, ValueError), ({"memory_gb": None}, TypeError),
])
def test_malformed_size_fails(changes, error):
    record = {k: v for k, v in {**SIZE, **changes}.items() if v is not ...}
    with pytest.raises(error):
        K8sResponseConverter.convert_worker_node_type_dict_to_instance_type(record)


IMAGE = {"url": "registry.example.com/worker:2.0", "version": "2.0", "min_app_version": "1.0",
         "rec_app_version": "1.5"}


def image(**changes):
    record = {k: v for k, v in {**IMAGE, **changes}.items() if v is not ...}
    return K8sResponseConverter.convert_worker_node_template_dict_to_instance_template(record, REGION)


def test_image_becomes_development_template_of_the_region():
    before = datetime.now()
    template = image()
    assert type(template) is InstanceTemplate
    assert (template.instance_template_id, template.region, template.name, template.product_pay_type,
            template.is_gpu, template.version, template.min_app_version, template.rec_app_version,
            template.startup_script, template.order, template.description) == (
        IMAGE["url"], REGION, "registry.example.com/worker", InstanceTemplatePayType.DEV, False, "2.0", "1.0", "1.5",
        "", -1000000, "")
    assert before <= template.created_date <= datetime.now()


@pytest.mark.parametrize("changes, field, expected", [
    ({"name": "Standard"}, "name", "Standard"),
    ({"name": 5}, "name", "5"),
    ({"url": "worker"}, "name", "worker"),
    ({"url": ":latest"}, "name", ":latest"),
    ({"url": "host:5000/worker:1"}, "name", "host"),
    ({"url": "w:1.0-gpu"}, "is_gpu", True),
    ({"url": "w-gpu.example.com/w:1"}, "is_gpu", True),
    ({"url": "w:1.0-GPU"}, "is_gpu", False),
    ({"order": 0}, "order", 0),
    ({"order": 3}, "order", 3),
    ({"description": 3}, "description", "3"),
    ({"startup_script_b64": None}, "startup_script", ""),
    ({"startup_script_b64": ""}, "startup_script", ""),
    ({"startup_script_b64": base64.b64encode("echo héllo\n".encode()).decode()}, "startup_script", "echo héllo\n"),
    ({"startup_script_b64": "ZWNo*byBo\naQ=="}, "startup_script", "echo hi"),
])
def test_image_fields(changes, field, expected):
    assert getattr(image(**changes), field) == expected


@pytest.mark.parametrize("changes, error", [
    ({"url": ...}, KeyError), ({"version": ...}, KeyError), ({"min_app_version": ...}, KeyError),
    ({"rec_app_version": ...}, KeyError),
    ({"startup_script_b64": "ZWNobw"}, ValueError),
    ({"startup_script_b64": base64.b64encode(b"\xff\xfe").decode()}, ValueError),
    ({"startup_script_b64": 12}, TypeError),
])
def test_malformed_image_fails(changes, error):
    with pytest.raises(error):
        image(**changes)
