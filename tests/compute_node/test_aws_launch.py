"""The EC2 launch: its request, tags and start-up script, the node it returns,
dry runs, and the three answers of EC2 it turns into error codes."""
import base64
import json
import logging

import pytest

from halvoracore.cloud_model import AdditionalParams, NodeState
from halvoracore.core_types import OPResultErrorCode

from .conftest import USER, settings_record

SG_NAME = "halvora-security-group"


def script(settings_value, profiler_line=""):
    text = base64.b64encode(json.dumps(settings_value).encode("utf-8")).decode("ascii")
    return ("#!/bin/bash\n\n" + profiler_line + "\nsh /home/ubuntu/.halvora/prepare_compute_node.sh " + text
            + "\n\n")


def test_launch_request_tags_and_node(manager, capture, instance_type, launch_config, ec2):
    config = launch_config(instance_profile_name=None)
    node, result = manager.launch_node(instance_type, config, auth=object(), username=USER,
                                       auto_shut_down_minutes=5, additional_params=AdditionalParams({"x": 1}))
    assert result.success
    [params] = capture.of("RunInstances")
    group_id = ec2.describe_security_groups(GroupNames=[SG_NAME])["SecurityGroups"][0]["GroupId"]
    assert list(params) == ["BlockDeviceMappings", "DryRun", "ImageId", "InstanceType", "KeyName", "MaxCount",
                            "MinCount", "UserData", "SecurityGroupIds", "IamInstanceProfile", "SubnetId",
                            "TagSpecifications"]
    assert params == {
        "BlockDeviceMappings": [{"DeviceName": "/dev/sda1", "Ebs": {"VolumeSize": 30, "VolumeType": "gp3"}}],
        "DryRun": False, "ImageId": config.instance_template.instance_template_id, "InstanceType": "t3.micro",
        "KeyName": "kp", "MaxCount": 1, "MinCount": 1, "UserData": script({"a": 1}),
        "SecurityGroupIds": [group_id], "IamInstanceProfile": {"Name": ""}, "SubnetId": "",
        "TagSpecifications": [{"ResourceType": "instance", "Tags": [
            {"Key": "halvora_uuid", "Value": config.uuid}, {"Key": "Name", "Value": "worker-1"},
            {"Key": "halvora_username", "Value": USER}]}],
    }
    described = ec2.describe_instances(InstanceIds=[node.instance_id])["Reservations"][0]["Instances"][0]
    assert described["SecurityGroups"][0]["GroupId"] == group_id
    assert (node.instance_type_def, node.uuid, node.name, node.state, node.key_pair_name, node.instance_config) == (
        instance_type, config.uuid, "worker-1", NodeState.STARTING, "kp", config)
    assert node.dns_address == described["PublicDnsName"]
    assert node.instance_profile_name is None and node.additional_params is None
    assert "DescribeInstanceStatus" not in capture.operations


@pytest.mark.parametrize("seconds, line", [
    (0, ""),
    (30, "echo '30' > /home/ubuntu/.halvora/profile.requested"),
])
def test_profiler_line_and_warning(manager, capture, instance_type, launch_config, seconds, line, halvora_caplog):
    manager.core_settings = settings_record(development_settings__profiler_node_second=seconds)
    manager.launch_node(instance_type, launch_config(launch_instance_settings=None), username=USER)
    assert capture.of("RunInstances")[0]["UserData"] == script(None, line)
    warnings = [r.getMessage() for r in halvora_caplog.records if r.levelno == logging.WARNING]
    expected = ["Profiler requested! Node will run profiler for 30 seconds and quit"] if seconds else []
    assert warnings == expected


@pytest.mark.parametrize("subnet, sent", [
    ("", ""),
    ("subnet-12", ""),
    ("subnet-123", "subnet-123"),
])
def test_custom_subnet_is_sent_from_ten_characters(manager, capture, instance_type, launch_config, subnet, sent):
    manager.core_settings = settings_record(network__aws_custom_subnet=subnet)
    manager.launch_node(instance_type, launch_config(), username=USER)
    assert capture.of("RunInstances")[0]["SubnetId"] == sent


@pytest.mark.parametrize("public, private, address", [
    ("abcd", "ip-10-0-0-1.ec2.internal", "ip-10-0-0-1.ec2.internal"),
    ("abcde", "ip-10-0-0-1.ec2.internal", "abcde"),
    ("", "", ""),
])
def test_dns_address_public_when_longer_than_four(manager, capture, instance_type, launch_config, monkeypatch,
                                                   public, private, address):
    monkeypatch.setattr(manager, "_check_and_get_security_group_id", lambda: "sg-1")
    answer = {"Instances": [{"InstanceId": "i-1", "PublicDnsName": public, "PrivateDnsName": private}]}
    capture.stub = lambda stubber: stubber.add_response("run_instances", answer)
    node, result = manager.launch_node(instance_type, launch_config(), username=USER)
    assert result.success and node.dns_address == address and node.instance_id == "i-1"


def test_launch_without_name_is_tagged_and_named_question_mark(manager, capture, instance_type, launch_config):
    node, result = manager.launch_node(instance_type, launch_config(name=None), username=USER)
    tags = capture.of("RunInstances")[0]["TagSpecifications"][0]["Tags"]
    assert result.success and node.name == "?"
    assert {"Key": "Name", "Value": "?"} in tags


def test_instance_profile_name_is_sent(manager, capture, instance_type, launch_config):
    manager.launch_node(instance_type, launch_config(instance_profile_name="worker-role"), username=USER)
    assert capture.of("RunInstances")[0]["IamInstanceProfile"] == {"Name": "worker-role"}


def test_permitted_dry_run_changes_nothing(manager, capture, instance_type, launch_config, ec2, halvora_caplog):
    node, result = manager.launch_node(instance_type, launch_config(), username="dry_run", dry_run=True)
    assert node is None and result.error and result.error_code == OPResultErrorCode.DRY_RUN_OPERATION
    assert result.msg is None
    [params] = capture.of("RunInstances")
    assert params["DryRun"] is True and "SecurityGroupIds" not in params
    assert capture.operations == ["DescribeSecurityGroups", "RunInstances"]
    groups = ec2.describe_security_groups(Filters=[{"Name": "group-name", "Values": [SG_NAME]}])["SecurityGroups"]
    assert groups == [] and ec2.describe_instances()["Reservations"] == []
    assert not [r for r in halvora_caplog.records if r.levelno >= logging.ERROR]


def test_dry_run_uses_an_existing_group_as_it_is(manager, capture, instance_type, launch_config, ec2):
    vpc = ec2.describe_vpcs()["Vpcs"][0]["VpcId"]
    group_id = ec2.create_security_group(GroupName=SG_NAME, Description="d", VpcId=vpc)["GroupId"]
    manager.launch_node(instance_type, launch_config(), username="dry_run", dry_run=True)
    assert capture.of("RunInstances")[0]["SecurityGroupIds"] == [group_id]
    assert "AuthorizeSecurityGroupIngress" not in capture.operations


def test_opt_in_required_gives_its_code_and_no_message(manager, capture, instance_type, launch_config,
                                                       monkeypatch, halvora_caplog):
    monkeypatch.setattr(manager, "_check_and_get_security_group_id", lambda: "sg-1")
    capture.stub = lambda s: s.add_client_error("run_instances", "OptInRequired", "Subscribe to the image first")
    node, result = manager.launch_node(instance_type, launch_config(), username=USER)
    assert node is None and result.error
    assert (result.error_code, result.msg) == (OPResultErrorCode.OPT_IN_REQUIRED, None)
    [record] = [r for r in halvora_caplog.records if r.levelno == logging.ERROR]
    assert record.getMessage() == "Exception occurred when starting Worker" and record.exc_info


@pytest.mark.parametrize("message, expected", [
    ("You are not authorized to perform this operation.", "You are not authorized to perform this operation."),
    (None, "An error occurred (UnauthorizedOperation) when calling the RunInstances operation: Unknown"),
])
def test_other_refusal_gives_the_cloud_message(manager, capture, instance_type, launch_config, monkeypatch,
                                               halvora_caplog, message, expected):
    monkeypatch.setattr(manager, "_check_and_get_security_group_id", lambda: "sg-1")

    def refuse(stubber):
        stubber.add_client_error("run_instances", "UnauthorizedOperation", message or "")
        if message is None:  # an error record without "Message"
            del stubber._queue[-1]["response"][1]["Error"]["Message"]
    capture.stub = refuse
    node, result = manager.launch_node(instance_type, launch_config(), username=USER)
    assert node is None and result.error_code is None and result.msg == expected
    assert [r.getMessage() for r in halvora_caplog.records if r.levelno == logging.ERROR] == [
        "Exception occurred when tyring to starting Worker"]


@pytest.mark.parametrize("disk_size", [None, 0])
def test_missing_disk_size_stops_before_any_security_group_work(manager, capture, instance_type, launch_config,
                                                                 disk_size):
    with pytest.raises(AssertionError, match="^No disk size provided$"):
        manager.launch_node(instance_type, launch_config(disk_size=disk_size), username=USER)
    assert capture.operations == []


def test_missing_template_stops_after_the_security_group_before_the_launch(manager, capture, instance_type,
                                                                            launch_config):
    config = launch_config()
    config.instance_template = None
    with pytest.raises(AssertionError):
        manager.launch_node(instance_type, config, username=USER)
    assert "DescribeSecurityGroups" in capture.operations and "RunInstances" not in capture.operations


def test_wait_until_cloud_provider_ready_waits_for_instance_status(manager, capture, instance_type, launch_config):
    node, result = manager.launch_node(instance_type, launch_config(), username=USER,
                                       wait_until_cloud_provider_ready=True)
    assert result.success
    assert capture.of("DescribeInstanceStatus")[0]["InstanceIds"] == [node.instance_id]
