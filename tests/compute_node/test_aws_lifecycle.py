"""Listing the user's EC2 instances as nodes; start, reboot, stop, terminate;
the instance types of EC2; and the machine-image templates."""
import logging
from datetime import datetime

import pytest

from halvoracore.cloud_model import InstanceTemplatePayType, NodeState

from .conftest import USER

IMAGE = "ami-0a1b2c3d4e5f60718"


def run(ec2, tags, instance_type="t3.micro", **extra):
    spec = [{"ResourceType": "instance", "Tags": tags}] if tags else []
    answer = ec2.run_instances(ImageId=IMAGE, MinCount=1, MaxCount=1, InstanceType=instance_type,
                               TagSpecifications=spec, **extra)
    return answer["Instances"][0]["InstanceId"]


def owner(user=USER):
    return {"Key": "halvora_username", "Value": user}


def test_listing_finds_the_users_instances_only(manager, ec2, region, capture):
    assert manager.list_instances()[0] == []
    mine = run(ec2, [owner(), {"Key": "halvora_uuid", "Value": "u-1"}, {"Key": "Name", "Value": "w1"}],
               KeyName="kp")
    untagged = run(ec2, [owner(), {"Key": "halvora_uuid", "Value": "u-2"}])
    run(ec2, [owner("someone-else"), {"Key": "Name", "Value": "theirs"}])
    nodes, result = manager.list_instances()
    assert result.success
    assert capture.of("DescribeInstances")[-1] == {
        "Filters": [{"Name": "tag:halvora_username", "Values": [USER]}]}
    by_id = {n.instance_id: n for n in nodes}
    assert set(by_id) == {mine, untagged}
    first = by_id[mine]
    assert (first.uuid, first.name, first.key_pair_name, first.state) == ("u-1", "w1", "kp", NodeState.RUNNING)
    assert first.instance_type_def.instance_type == "t3.micro" and first.region == region
    assert first.instance_config is None and first.instance_profile_name is None
    assert (by_id[untagged].uuid, by_id[untagged].name, by_id[untagged].key_pair_name) == ("u-2", "-", None)


def answer(**instance):
    record = {"InstanceId": "i-1", "InstanceType": "t3.micro", "State": {"Name": "running"},
              "PublicDnsName": "ec2-1-2-3-4.compute.amazonaws.com", "PrivateDnsName": "ip-10-0-0-1.ec2.internal"}
    record.update(instance)
    return {"Reservations": [{"Instances": [record]}]}


@pytest.mark.parametrize("fields, check", [
    ({}, lambda n: (n.uuid, n.name) == ("-", "-")),
    ({"Tags": [{"Key": "Name", "Value": "a"}, {"Key": "Name", "Value": "b"}]}, lambda n: n.name == "b"),
    ({"PublicDnsName": ""}, lambda n: n.dns_address == "ip-10-0-0-1.ec2.internal"),
    ({"PublicDnsName": "", "PrivateDnsName": ""}, lambda n: n.dns_address == ""),
    ({"PublicDnsName": "abcd"}, lambda n: n.dns_address == "ip-10-0-0-1.ec2.internal"),
    ({"PublicDnsName": "abcde"}, lambda n: n.dns_address == "abcde"),
    ({"State": {"Name": "shutting-down"}}, lambda n: n.state == NodeState.SHUTTING_DOWN),
    ({"State": {"Name": "terminated"}}, lambda n: n.state == NodeState.TERMINATED),
    ({"IamInstanceProfile": {"Arn": "arn:aws:iam::123456789012:instance-profile/team/worker-role"}},
     lambda n: n.instance_profile_name == "worker-role"),
])
def test_instance_records_become_nodes(manager, capture, fields, check):
    capture.stub = lambda s: s.add_response("describe_instances", answer(**fields))
    [node], result = manager.list_instances()
    assert result.success and check(node)


def test_an_instance_type_outside_the_catalogue_fails_the_whole_listing(manager, capture):
    listing = answer()
    listing["Reservations"].append({"Instances": [dict(listing["Reservations"][0]["Instances"][0],
                                                       InstanceType="x9.unknown")]})
    capture.stub = lambda s: s.add_response("describe_instances", listing)
    with pytest.raises(AssertionError):
        manager.list_instances()


def state_of(ec2, instance_id):
    return ec2.describe_instances(InstanceIds=[instance_id])["Reservations"][0]["Instances"][0]["State"]["Name"]


def test_stop_start_reboot_terminate(manager, ec2, capture, halvora_caplog):
    instance_id = run(ec2, [owner()])
    assert manager.stop_node(instance_id) is None
    assert capture.of("StopInstances") == [{"InstanceIds": [instance_id], "Hibernate": False, "DryRun": False,
                                            "Force": True}]
    assert state_of(ec2, instance_id) == "stopped"
    assert manager.start_node(instance_id) is None
    assert state_of(ec2, instance_id) == "running"
    manager.start_node(instance_id, reboot=True)
    assert capture.of("StartInstances") == [{"InstanceIds": [instance_id], "DryRun": False}]
    assert capture.of("RebootInstances") == [{"InstanceIds": [instance_id], "DryRun": False}]
    assert "DescribeInstanceStatus" not in capture.operations
    assert "Waiting until AWS states Worker is ready" not in halvora_caplog.text
    result = manager.terminate_node(instance_id, stop_reason="no longer needed")
    assert result.success and state_of(ec2, instance_id) == "terminated"
    assert capture.of("TerminateInstances") == [{"InstanceIds": [instance_id], "DryRun": False}]


def test_start_waits_for_the_status_check_and_only_logs_a_failed_wait(manager, ec2, capture, halvora_caplog,
                                                                     monkeypatch):
    instance_id = run(ec2, [owner()])
    manager.start_node(instance_id, wait_until_cloud_provider_ready=True)
    assert capture.of("DescribeInstanceStatus")[0]["InstanceIds"] == [instance_id]

    def broken_waiter(client):
        def get_waiter(name):
            raise RuntimeError("waiter gave up")
        client.get_waiter = get_waiter
        return client
    make_client = manager._get_client
    monkeypatch.setattr(manager, "_get_client", lambda: broken_waiter(make_client()))
    manager.start_node(instance_id, wait_until_cloud_provider_ready=True)
    [failure] = [r for r in halvora_caplog.records if r.levelno == logging.ERROR]
    assert failure.getMessage() == "AWS wait failed." and failure.exc_info


def test_a_refused_request_raises(manager):
    from botocore.exceptions import ClientError

    for call in (manager.stop_node, manager.start_node, manager.terminate_node):
        with pytest.raises(ClientError):
            call("i-0000000000000000")


def test_ec2_lists_no_instance_types(manager, capture):
    assert manager.list_instance_types()[0] == [] and manager.list_instance_types()[1].success
    assert capture.operations == []


def register(ec2, name):
    return ec2.register_image(Name=name, RootDeviceName="/dev/sda1",
                              BlockDeviceMappings=[{"DeviceName": "/dev/sda1", "Ebs": {"VolumeSize": 8}}])["ImageId"]


def test_templates_from_the_platforms_images(manager, ec2, capture):
    gpu = register(ec2, "HALVORA_AI_GPU_v_2.1_min_app_v_1.0_rec_app_v_2.0 2024-06-01_08_30_00")
    cpu = register(ec2, "HALVORA_AI_CPU_v_2.0_min_app_v_1.0_rec_app_v_2.0 undated")
    register(ec2, "HALVORA_AI_something_else 2024-06-01_08_30_00")
    register(ec2, "other-image")
    templates, result = manager.list_instance_templates(is_public=False)
    assert result.success
    assert capture.of("DescribeImages")[-1] == {"Filters": [{"Name": "name", "Values": ["HALVORA_AI_*"]}]}
    by_id = {t.instance_template_id: t for t in templates}
    assert set(by_id) == {gpu, cpu}
    assert by_id[gpu].is_gpu and not by_id[cpu].is_gpu
    assert by_id[gpu].created_date == datetime(2024, 6, 1, 8, 30)
    assert by_id[cpu].created_date.tzinfo is None
    assert by_id[cpu].product_pay_type == InstanceTemplatePayType.DEV
    manager.list_instance_templates()
    assert capture.of("DescribeImages")[-1] == {"Filters": [{"Name": "name", "Values": ["HALVORA_AI_*"]},
                                                            {"Name": "is-public", "Values": ["true"]}]}


@pytest.mark.parametrize("images", [[], None])
def test_no_images_give_an_empty_list(manager, capture, images):
    capture.stub = lambda s: s.add_response("describe_images", {} if images is None else {"Images": images})
    assert manager.list_instance_templates()[0] == []


def test_template_dates_and_product_codes(manager, capture):
    image = {"ImageId": "ami-1", "Name": "HALVORA_AI_CPU_v_2.0_min_app_v_1.0_rec_app_v_2.0",
             "CreationDate": "2024-05-01T10:20:30.000+02:00", "ProductCodes": [{"ProductCodeId": "code-1"}]}
    bare = dict(image, ImageId="ami-2", ProductCodes=[])
    capture.stub = lambda s: s.add_response("describe_images", {"Images": [image, bare]})
    first, second = manager.list_instance_templates()[0]
    assert first.created_date == datetime(2024, 5, 1, 10, 20, 30)
    assert first.product_pay_type == InstanceTemplatePayType.MP_PAYG
    assert second.product_pay_type == InstanceTemplatePayType.DEV
