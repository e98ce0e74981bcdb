"""EC2 key pairs: created with their owner tag, refused with the cloud's reason, deleted."""
import logging

import pytest

from halvoracore.core_types import OPResultErrorCode

from .conftest import USER


@pytest.mark.parametrize("username, tagged", [(USER, USER), (None, "Unknown")])
def test_a_new_key_pair_is_tagged_with_its_owner(manager, ec2, capture, username, tagged):
    material, result = manager.create_key_pair("kp-1", username)
    assert result.success and "PRIVATE KEY" in material
    assert capture.of("CreateKeyPair") == [{"KeyName": "kp-1", "TagSpecifications": [
        {"ResourceType": "key-pair", "Tags": [{"Key": "halvora_username", "Value": tagged}]}]}]
    [pair] = ec2.describe_key_pairs(KeyNames=["kp-1"])["KeyPairs"]
    assert pair["Tags"] == [{"Key": "halvora_username", "Value": tagged}]


def test_a_name_in_use_is_refused_without_a_code(manager, halvora_caplog):
    material, _ = manager.create_key_pair("kp-1", USER)
    again, result = manager.create_key_pair("kp-1", USER)
    assert again is None and result.error and result.error_code is None and "kp-1" in result.msg
    [record] = [r for r in halvora_caplog.records if r.levelno == logging.ERROR]
    assert record.getMessage() == "Exception occurred when tyring to create key_pair_name: kp-1 username: analyst"
    assert record.exc_info and material not in logging.Formatter().format(record)


@pytest.mark.parametrize("message, expected", [
    ("You are not authorized to perform this operation.", "You are not authorized to perform this operation."),
    (None, "An error occurred (UnauthorizedOperation) when calling the CreateKeyPair operation: Unknown"),
])
def test_a_permission_refusal_carries_its_code(manager, capture, message, expected):
    def refuse(stubber):
        stubber.add_client_error("create_key_pair", "UnauthorizedOperation", message or "")
        if message is None:  # an error record without "Message"
            del stubber._queue[-1]["response"][1]["Error"]["Message"]
    capture.stub = refuse
    material, result = manager.create_key_pair("kp-1", None)
    assert material is None and result.error
    assert (result.error_code, result.msg) == (OPResultErrorCode.UNAUTHORIZED_OPERATION, expected)


def test_delete_removes_the_pair_and_raises_when_refused(manager, ec2, capture):
    from botocore.exceptions import ClientError

    manager.create_key_pair("kp-1", USER)
    assert manager.delete_key_pair("kp-1") is None
    assert ec2.describe_key_pairs()["KeyPairs"] == []
    capture.stub = lambda s: s.add_client_error("delete_key_pair", "UnauthorizedOperation", "no")
    with pytest.raises(ClientError):
        manager.delete_key_pair("kp-1")


def test_create_key_pair_needs_both_arguments(manager):
    with pytest.raises(TypeError):
        manager.create_key_pair("kp-1")
