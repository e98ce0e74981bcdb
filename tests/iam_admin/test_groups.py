import json
import logging

import pytest
from botocore.exceptions import ClientError

GROUP = "halvora-user-group"
CONFIG_ARN_RESOURCE = "arn:aws:s3:::org-bucket/halvora/org.json"


def managed_policy(iam, name, statement):
    document = {"Version": "2012-10-17", "Statement": statement}
    return iam.create_policy(PolicyName=name, PolicyDocument=json.dumps(document))["Policy"]["Arn"]


def test_groups_are_created_found_exactly_and_attached_again(manager, iam, caplog):
    caplog.set_level(logging.DEBUG, logger="AWSIAMManager")
    assert manager.has_group(GROUP) is False
    manager.create_group(GROUP)
    assert (manager.has_group(GROUP), manager.has_group(GROUP.upper())) == (True, False)
    arn = "arn:aws:iam::aws:policy/AmazonS3FullAccess"
    manager.attach_group_policy(GROUP, arn)
    manager.attach_group_policy(GROUP, arn)
    attached = iam.list_attached_group_policies(GroupName=GROUP)["AttachedPolicies"]
    assert [p["PolicyArn"] for p in attached] == [arn]
    assert [r.getMessage() for r in caplog.records] == [
        "AWS Group halvora-user-group not exists",
        "AWS Group Created halvora-user-group",
        "AWS Group halvora-user-group exists",
        "AWS Group HALVORA-USER-GROUP not exists",
        "AWS Group policy attached. Group: halvora-user-group - Policy : " + arn,
        "AWS Group policy attached. Group: halvora-user-group - Policy : " + arn,
    ]


def test_creating_an_existing_group_raises_without_a_log_line(manager, caplog):
    manager.create_group(GROUP)
    caplog.set_level(logging.DEBUG, logger="AWSIAMManager")
    with pytest.raises(ClientError):
        manager.create_group(GROUP)
    assert caplog.records == []


@pytest.mark.parametrize("by_name", [True, False])
def test_resource_uri_of_an_attached_policy_by_name_or_arn(manager, iam, caplog, by_name):
    iam.create_group(GroupName=GROUP)
    statement = [{"Effect": "Allow", "Action": "s3:GetObject", "Resource": CONFIG_ARN_RESOURCE}]
    arn = managed_policy(iam, "halvora-org-config-policy", statement)
    iam.attach_group_policy(GroupName=GROUP, PolicyArn=arn)
    caplog.set_level(logging.DEBUG, logger="AWSIAMManager")
    asked = "halvora-org-config-policy" if by_name else arn
    assert manager.get_group_policy_resource_uri(GROUP, asked) == "s3://org-bucket/halvora/org.json"
    assert caplog.messages == [f"AWS Group : {GROUP}  Policy: {asked} exists"]


def test_resource_uri_is_none_without_the_policy_or_for_another_shape(manager, iam, caplog):
    iam.create_group(GroupName=GROUP)
    caplog.set_level(logging.DEBUG, logger="AWSIAMManager")
    assert manager.get_group_policy_resource_uri(GROUP, "halvora-org-config-policy") is None
    assert caplog.messages == [f"AWS Group : {GROUP}  Policy: halvora-org-config-policy NOT exists"]
    caplog.clear()

    # A resource list reaches the converter as its printed form, which is no S3 ARN.
    statement = [{"Effect": "Allow", "Action": "s3:*", "Resource": [CONFIG_ARN_RESOURCE, "arn:aws:s3:::b"]}]
    iam.attach_group_policy(GroupName=GROUP, PolicyArn=managed_policy(iam, "listed", statement))
    assert manager.get_group_policy_resource_uri(GROUP, "listed") is None
    assert caplog.messages == [f"AWS Group : {GROUP}  Policy: listed exists",
                               "Exception while getting group policy. group_name: halvora-user-group ,"
                               " policy_name : listed"]
    assert "ValueError" in caplog.text
    assert manager.get_group_policy_resource_uri("no-such-group", "listed") is None


@pytest.mark.parametrize("statement, expected", [
    ({"Effect": "Allow", "Action": "s3:*", "Resource": "arn:aws:s3:::one"}, "arn:aws:s3:::one"),
    ({"Effect": "Allow", "Action": "s3:*", "Resource": ["arn:aws:s3:::a", "arn:aws:s3:::b"]},
     ["arn:aws:s3:::a", "arn:aws:s3:::b"]),
    ([{"Effect": "Allow", "Action": "s3:*", "Resource": "arn:aws:s3:::one"}], None),
    (None, None),
])
def test_resource_of_an_inline_group_policy(manager, iam, caplog, statement, expected):
    iam.create_group(GroupName=GROUP)
    if statement is not None:
        document = {"Version": "2012-10-17", "Statement": statement}
        iam.put_group_policy(GroupName=GROUP, PolicyName="inline", PolicyDocument=json.dumps(document))
    assert manager.get_group_policy_resource_arn(GROUP, "inline") == expected
    warned = [r for r in caplog.records if r.levelno == logging.WARNING]
    assert len(warned) == (expected is None)
    if warned:
        assert warned[0].getMessage() == ("Exception while getting group policy. group_name: halvora-user-group ,"
                                          " policy_name : inline")
        assert warned[0].exc_info is not None
