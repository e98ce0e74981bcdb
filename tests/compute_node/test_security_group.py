"""The workers' security group: found or created, and given the inbound rules it lacks."""
import logging

import pytest

from .conftest import settings_record

SG_NAME = "halvora-security-group"


def permission(port, protocol="tcp", cidr="0.0.0.0/0"):
    return {"IpProtocol": protocol, "FromPort": port, "ToPort": port, "IpRanges": [{"CidrIp": cidr}]}


@pytest.fixture
def default_vpc(ec2):
    return ec2.describe_vpcs(Filters=[{"Name": "isDefault", "Values": ["true"]}])["Vpcs"][0]["VpcId"]


@pytest.fixture
def group(ec2, default_vpc):
    return ec2.create_security_group(GroupName=SG_NAME, Description="d", VpcId=default_vpc)["GroupId"]


def wanted(*ports, cidrs=("0.0.0.0/0",)):
    descriptions = {443: "Secure Http 443", 22: "SSH Access"}
    return [{"FromPort": p, "IpProtocol": "tcp", "ToPort": p,
             "IpRanges": [{"CidrIp": c, "Description": descriptions[p]} for c in cidrs]} for p in ports]


def debug_lines(caplog):
    return [r.getMessage() for r in caplog.records if r.levelno == logging.DEBUG and r.name == "halvora.core"]


def test_a_complete_group_is_left_alone(manager, ec2, group, capture, halvora_caplog):
    halvora_caplog.set_level(logging.DEBUG, "halvora.core")
    ec2.authorize_security_group_ingress(GroupId=group, IpPermissions=[permission(443), permission(22)])
    assert manager._check_and_get_security_group_id() == group
    assert capture.operations == ["DescribeSecurityGroups", "DescribeSecurityGroupRules"]
    assert debug_lines(halvora_caplog)[-1] == "All rules exists. Nothing to do"


def test_a_missing_group_is_created_with_both_rules(manager, ec2, default_vpc, capture):
    group_id = manager._check_and_get_security_group_id()
    assert capture.of("CreateSecurityGroup") == [{"Description": "Halvora AI security group", "GroupName": SG_NAME,
                                                   "VpcId": default_vpc}]
    assert capture.of("AuthorizeSecurityGroupIngress") == [{"GroupId": group_id, "IpPermissions": wanted(443, 22)}]


@pytest.mark.parametrize("existing, missing", [
    ([permission(22)], [443]),
    ([permission(22, cidr="203.0.113.7/32"), permission(443, cidr="198.51.100.0/24")], []),
    ([permission(443, protocol="udp"), permission(22)], [443]),
    ([{"IpProtocol": "-1", "IpRanges": [{"CidrIp": "0.0.0.0/0"}]}], [443, 22]),
])
def test_only_missing_rules_are_added_and_narrowed_ones_stay(manager, ec2, group, capture, existing, missing):
    ec2.authorize_security_group_ingress(GroupId=group, IpPermissions=existing)
    manager._check_and_get_security_group_id()
    expected = [{"GroupId": group, "IpPermissions": wanted(*missing)}] if missing else []
    assert capture.of("AuthorizeSecurityGroupIngress") == expected


def test_an_egress_rule_is_no_inbound_rule(manager, ec2, group, capture):
    ec2.authorize_security_group_ingress(GroupId=group, IpPermissions=[permission(22)])
    ec2.authorize_security_group_egress(GroupId=group, IpPermissions=[permission(443)])
    manager._check_and_get_security_group_id()
    assert capture.of("AuthorizeSecurityGroupIngress")[0]["IpPermissions"] == wanted(443)


@pytest.mark.parametrize("setting, cidrs", [
    ("10.0.0.0/8, 192.168.1.0/24", ("10.0.0.0/8", "192.168.1.0/24")),
    ("", ("0.0.0.0/0",)),
])
def test_ingress_ranges_come_from_the_settings(manager, capture, setting, cidrs):
    manager.core_settings = settings_record(network__aws_ingress_cidrs=setting)
    manager._check_and_get_security_group_id()
    assert capture.of("AuthorizeSecurityGroupIngress")[0]["IpPermissions"] == wanted(443, 22, cidrs=cidrs)


def test_a_bad_ingress_range_changes_nothing(manager, ec2, capture):
    manager.core_settings = settings_record(network__aws_ingress_cidrs="10.0.0.0/8, everywhere")
    with pytest.raises(ValueError, match="everywhere is not an IPv4 range"):
        manager._check_and_get_security_group_id()
    assert "AuthorizeSecurityGroupIngress" not in capture.operations


def test_a_custom_vpc_counts_only_with_a_custom_subnet(manager, ec2, default_vpc, capture):
    custom = ec2.create_vpc(CidrBlock="10.9.0.0/16")["Vpc"]["VpcId"]
    manager.core_settings = settings_record(network__aws_custom_vpc=custom)
    manager._check_and_get_security_group_id()
    assert capture.of("DescribeSecurityGroups")[0]["Filters"] == [{"Name": "group-name", "Values": [SG_NAME]}]
    assert capture.of("CreateSecurityGroup")[0]["VpcId"] == default_vpc

    manager.core_settings = settings_record(network__aws_custom_vpc=custom, network__aws_custom_subnet="subnet-0abc")
    del capture.calls[:]
    manager._check_and_get_security_group_id()
    assert capture.of("DescribeSecurityGroups")[0]["Filters"] == [
        {"Name": "group-name", "Values": [SG_NAME]}, {"Name": "vpc-id", "Values": [custom]}]
    assert capture.of("CreateSecurityGroup")[0]["VpcId"] == custom
    assert "DescribeVpcs" not in capture.operations


def test_a_refused_look_up_counts_as_a_missing_group(manager, capture, halvora_caplog, default_vpc):
    halvora_caplog.set_level(logging.DEBUG, "halvora.core")
    capture.stub = lambda s: s.add_client_error("describe_security_groups", "UnauthorizedOperation", "no")
    assert manager._get_security_group_id(SG_NAME) is None
    [record] = [r for r in halvora_caplog.records if r.getMessage() == "Security Group : %s Not Exists" % SG_NAME]
    assert record.exc_info
    capture.stub = None
    assert manager._check_and_get_security_group_id().startswith("sg-")
