"""Launch with the default machine-image template, the dry-run check, and
start, stop and terminate, through the cloud manager."""
import logging
from datetime import datetime
from types import SimpleNamespace

import pytest

from halvoracore.cloud_model import (AWSRegion, CloudInstanceConfig, CloudRegion, InstanceTemplate,
                                     InstanceTemplatePayType, K8sConfig, K8sRegion)
from halvoracore.core_types import OPResult, OPResultErrorCode
from halvoracore.node_files import InstanceFilesManager

from .conftest import make_node

PAYG, BYOL, DEV = InstanceTemplatePayType.MP_PAYG, InstanceTemplatePayType.MP_BYOL, InstanceTemplatePayType.DEV
NO_DEFAULT = "No Default Instance template found. Please select an instance template."


@pytest.fixture
def aws():
    return AWSRegion("us-east-1", "US East (N. Virginia)", "N. Virginia")


@pytest.fixture
def k8s():
    return K8sRegion(K8sConfig(host_url="https://console.example", email="ann@example.com", username="ann"))


def template(tid, region, pay=PAYG, day=1, gpu=False):
    return InstanceTemplate(tid, region, name=tid, product_pay_type=pay, created_date=datetime(2024, 1, day),
                            is_gpu=gpu)


def cpu(cores=0):
    return SimpleNamespace(gpu_cores=cores, instance_type="m5.large")


@pytest.fixture
def development(api, monkeypatch):
    def switch(on):
        monkeypatch.setattr(type(api.core_settings), "development_settings__use_development_ami",
                            property(lambda s: on))
    switch(False)
    return switch


@pytest.mark.parametrize("cores, listed, want", [
    (0, [("gpu", PAYG, 3, True), ("old", PAYG, 1, False), ("new", PAYG, 2, False)], "new"),
    (1, [("gpu", PAYG, 1, True), ("cpu", PAYG, 2, False)], "gpu"),
    (0, [("byol", BYOL, 5, False), ("first", PAYG, 2, False), ("second", PAYG, 2, False)], "first"),
])
def test_default_template_rule(api, cloud, aws, development, cores, listed, want):
    cloud.templates = [template(t, aws, pay, day, gpu) for t, pay, day, gpu in listed]
    config = CloudInstanceConfig()
    cloud.launch_answer = (make_node(aws, 443), OPResult(success=True))
    node, result = api.launch_node(aws, cpu(cores), config)
    assert result.msg == "Started new Worker" and config.instance_template.instance_template_id == want
    assert cloud.operations("list_current_instance_templates")[0]["is_public"] is True


def test_development_mode_ignores_pay_type_and_lists_private_images(api, cloud, aws, development):
    development(True)
    cloud.templates = [template("dev", aws, DEV, 9), template("payg", aws, PAYG, 1)]
    config = CloudInstanceConfig()
    api.try_launch_node(aws, None, cpu(), config)
    assert config.instance_template.instance_template_id == "dev"
    assert cloud.operations("list_current_instance_templates")[0]["is_public"] is False


def test_no_fitting_template(api, cloud, aws, development, halvora_caplog):
    cloud.templates = [template("dev", aws, DEV), template("byol", aws, BYOL)]
    node, result = api.launch_node(aws, cpu(), CloudInstanceConfig())
    assert node is None and result.error and result.msg.startswith("Could not start new Worker")
    assert NO_DEFAULT in result.details and cloud.operations("launch_node") == []
    logged = [r for r in halvora_caplog.records if r.getMessage() == "Could not start new Worker"]
    assert logged and logged[0].exc_info[0] is SystemError
    with pytest.raises(SystemError, match=f"^{NO_DEFAULT}$"):
        api.try_launch_node(aws, None, cpu(), CloudInstanceConfig())


def test_chosen_template_is_kept_and_local_containers_launch_without_one(api, cloud, aws, region, development,
                                                                        monkeypatch):
    chosen = template("mine", aws, DEV)
    api.launch_node(aws, cpu(), CloudInstanceConfig(instance_template=chosen))
    api.try_launch_node(aws, None, cpu(), CloudInstanceConfig(instance_template=chosen))
    assert cloud.operations("list_current_instance_templates") == []
    monkeypatch.setattr(CloudRegion, "is_local_container", property(lambda s: True))
    config = CloudInstanceConfig()
    api.launch_node(region, cpu(), config)
    assert config.instance_template is None and cloud.operations("list_current_instance_templates") == []
    cloud.templates = [template("t", region)]
    api.try_launch_node(region, None, cpu(), config)
    assert config.instance_template.instance_template_id == "t"


def test_launch_hands_everything_on_and_returns_the_launched_node(api, cloud, aws):
    launched = make_node(aws, 443, instance_id="i-new")
    cloud.launch_answer = (launched, OPResult(success=True))
    config, type_def = CloudInstanceConfig(instance_template=template("t", aws)), cpu()
    auth, params = object(), object()
    node, result = api.launch_node(aws, type_def, config, auth, "ann", auto_shut_down_minutes=30,
                                   additional_params=params)
    assert node is launched and (result.success, result.msg) == (True, "Started new Worker")
    assert cloud.operations("launch_node") == [{
        "region": aws, "auth": auth, "instance_type_def": type_def,
        "instance_config": config, "username": "ann", "wait_until_cloud_provider_ready": False,
        "auto_shut_down_minutes": 30, "additional_params": params}]
    assert cloud.operations("refresh_node_list") == []


def test_soft_launch_failure_comes_back_unchanged(api, cloud, aws):
    refused = OPResult(error=True, msg="accept the terms", error_code=OPResultErrorCode.OPT_IN_REQUIRED)
    cloud.launch_answer = (None, refused)
    assert api.launch_node(aws, cpu(), CloudInstanceConfig(instance_template=template("t", aws))) == (None, refused)


def test_success_without_a_node_is_an_error(api, cloud, aws):
    cloud.launch_answer = (None, OPResult(success=True))
    node, result = api.launch_node(aws, cpu(), CloudInstanceConfig(instance_template=template("t", aws)))
    assert node is None and result.error and "AssertionError" in result.details


@pytest.mark.parametrize("ready, listed, want", [
    (True, True, ("success", "Started new Worker", True)),
    (True, False, ("success", "Started new Worker", False)),
    (False, True, ("warning", "Started new Worker, but it did not become ready", True)),
])
def test_launch_waiting_for_readiness(api, cloud, aws, monkeypatch, ready, listed, want):
    launched = make_node(aws, 443, instance_id="i-new")
    cloud.launch_answer = (launched, OPResult(success=True))
    if listed:
        cloud.set_node(launched)
    waits = []
    monkeypatch.setattr(api, "wait_until_node_to_be_ready", lambda **kw: waits.append(kw) or ready)
    node, result = api.launch_node(aws, cpu(), CloudInstanceConfig(instance_template=template("t", aws)),
                                   username="ann", wait_until_ready=True, wait_until_cloud_provider_ready=True)
    assert (result.status, result.msg, node is not None) == want
    assert node is not launched  # the refreshed record, not the launch's
    assert waits == [{"region": aws, "auth": None, "instance_id": "i-new", "username": "ann",
                      "wait_until_cloud_provider_ready": True}]
    assert len(cloud.operations("refresh_node_list")) == 1


def test_dry_run_check(api, cloud, aws):
    cloud.dry_run_answer = OPResult(error=True, msg="not allowed")
    config, auth, type_def = CloudInstanceConfig(instance_template=template("t", aws)), object(), cpu()
    assert api.try_launch_node(aws, auth, type_def, config, True) is cloud.dry_run_answer
    assert cloud.operations("try_launching_node") == [{
        "region": aws, "auth": auth, "instance_type_def": type_def,
        "instance_config": config, "wait_until_cloud_provider_ready": True}]


@pytest.mark.parametrize("reboot, line", [(True, "reboot Worker operation started"),
                                          (False, "start Worker operation started")])
def test_start_node(api, cloud, aws, halvora_caplog, reboot, line):
    halvora_caplog.set_level(logging.DEBUG, logger="halvora.core")
    assert api.start_node(aws, None, "i-1", reboot=reboot) is None
    assert line in [r.getMessage() for r in halvora_caplog.records]
    assert cloud.operations("start_node") == [{"region": aws, "auth": None, "instance_id": "i-1",
                                               "wait_until_cloud_provider_ready": False, "reboot": reboot}]


def test_stop_node(api, cloud, aws, halvora_caplog):
    halvora_caplog.set_level(logging.DEBUG, logger="halvora.core")
    assert api.stop_node(aws, "auth", "i-1") is None
    assert "Stopping Worker started" in [r.getMessage() for r in halvora_caplog.records]
    assert cloud.operations("stop_node") == [{"region": aws, "auth": "auth", "instance_id": "i-1"}]


@pytest.fixture
def deleted(monkeypatch):
    uuids = []
    monkeypatch.setattr(InstanceFilesManager, "delete_instance_dir", lambda self, uuid: uuids.append(uuid))
    return uuids


def test_terminate_unknown_aws_worker_is_a_warning(api, cloud, aws, deleted):
    result = api.terminate_node(aws, None, "i-9")
    assert (result.status, result.msg) == ("warning", "Could not find Worker with instance i-9 to terminate")
    assert cloud.operations("terminate_node") == [] and deleted == []


@pytest.mark.parametrize("answer, removed", [(OPResult(success=True), ["u-7"]),
                                             (OPResult(error=True, msg="refused"), [])])
def test_terminate_aws_worker(api, cloud, aws, deleted, answer, removed):
    cloud.set_node(make_node(aws, 443, instance_id="i-7", uuid="u-7"))
    cloud.terminate_answer = answer
    assert api.terminate_node(aws, None, "i-7") is answer
    assert deleted == removed
    assert cloud.operations("terminate_node") == [{"region": aws, "auth": None, "instance_id": "i-7",
                                                   "stop_reason": None}]


def test_terminate_k8s_worker_asks_the_console_and_keeps_local_files(api, cloud, k8s, deleted):
    assert api.terminate_node(k8s, None, "pod-1", "user_requested").success
    assert cloud.operations("terminate_node")[0]["stop_reason"] == "user_requested"
    assert deleted == []
