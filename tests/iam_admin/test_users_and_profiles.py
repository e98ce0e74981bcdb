import logging
import types

import pytest
from botocore.exceptions import ClientError, SSOTokenLoadError, UnauthorizedSSOTokenError

from halvoracore.core_types import OPResultErrorCode


def test_create_user_tags_it_and_get_user_finds_it(manager, iam, caplog):
    user = manager.create_user("alice", "alice@example.org")
    assert (user.username, user.account_id) == ("alice", "123456789012")
    assert iam.list_user_tags(UserName="alice")["Tags"] == [{"Key": "Name", "Value": "halvora"},
                                                           {"Key": "Email", "Value": "alice@example.org"}]
    assert manager.get_user("alice").username == "alice"
    assert manager.get_user("nobody") is None
    missing = caplog.records[-1]
    assert (missing.levelno, missing.getMessage(), missing.exc_info is not None) == (
        logging.ERROR, "AWS user nobody not exists", True)


def test_get_user_passes_other_errors_on(manager):
    denied = ClientError({"Error": {"Code": "AccessDenied", "Message": "no"}}, "GetUser")
    manager.iam_client = types.SimpleNamespace(exceptions=manager.iam_client.exceptions,
                                               get_user=lambda **kw: (_ for _ in ()).throw(denied))
    with pytest.raises(ClientError):
        manager.get_user("alice")


def test_groups_of_a_user_and_the_empty_list_on_failure(manager, iam, caplog):
    manager.create_user("alice", "a@example.org")
    for group in ("b-group", "a-group"):
        iam.create_group(GroupName=group)
        manager.add_user_to_group("alice", group)
    manager.add_user_to_group("alice", "a-group")
    assert sorted(manager.get_groups_for_user("alice")) == ["a-group", "b-group"]
    assert manager.get_groups_for_user("nobody") == []
    assert caplog.records[-1].getMessage() == "Exception occurred while getting groups of user : nobody"


def test_groups_gathered_before_a_broken_entry_are_kept(manager):
    reply = {"Groups": [{"GroupName": "one"}, {"GroupName": "two"}, {}]}
    manager.iam_client = types.SimpleNamespace(list_groups_for_user=lambda **kw: reply)
    assert manager.get_groups_for_user("alice") == ["one", "two"]


def failing_sts(error):
    def get_caller_identity():
        raise error
    return types.SimpleNamespace(get_caller_identity=get_caller_identity)


@pytest.mark.parametrize("error, msg, code", [
    (ClientError({"Error": {"Code": "AccessDenied", "Message": "User is not authorized"}}, "GetCallerIdentity"),
     "User is not authorized", OPResultErrorCode.ACCESS_DENIED),
    (ClientError({"Error": {"Code": "InvalidClientTokenId", "Message": "bad"}}, "GetCallerIdentity"),
     "Provided security credentials did not work", OPResultErrorCode.ACCESS_DENIED),
    (UnauthorizedSSOTokenError(), "UnauthorizedSSOTokenError occurred.", OPResultErrorCode.SSO_ERROR),
    (SSOTokenLoadError(error_msg="expired"), "UnauthorizedSSOTokenError occurred.", OPResultErrorCode.SSO_ERROR),
])
def test_who_am_i_reports_refused_credentials_softly(manager, caplog, error, msg, code):
    manager.sts_client = failing_sts(error)
    user, result = manager.who_am_i()
    assert (user, result.success, result.msg, result.error_code) == (None, False, msg, code)
    logged = caplog.records[-1]
    assert logged.levelno == logging.ERROR and logged.exc_info is not None


def test_who_am_i_with_an_sso_error_carrying_a_reply_uses_its_message(manager):
    error = UnauthorizedSSOTokenError()
    error.response = {"Error": {"Code": "Whatever", "Message": "Session expired, sign in again"}}
    manager.sts_client = failing_sts(error)
    assert manager.who_am_i()[1].msg == "Session expired, sign in again"


def test_who_am_i_on_a_broken_reply_is_an_error_result_without_code(manager):
    manager.sts_client = types.SimpleNamespace(get_caller_identity=lambda: {"Account": "1"})
    user, result = manager.who_am_i()
    assert (user, result.error, result.error_code) == (None, True, None)
    assert result.msg.startswith("An error occurred. Please check your credentials and try again\n\nKeyError")


def test_who_am_i_of_a_moto_user(manager, iam):
    manager.create_user("alice", "a@example.org")
    key = iam.create_access_key(UserName="alice")["AccessKey"]
    from halvoracore.cloud_model import AWSCloudAuth
    from halvoracore.iam_admin import AWSIAMManager

    user, result = AWSIAMManager(manager.region, AWSCloudAuth(key["AccessKeyId"], key["SecretAccessKey"])).who_am_i()
    assert (user.username, user.account_id, result.success) == ("alice", "123456789012", True)


def test_instance_profile_with_its_role_trust_and_policies(manager, iam, caplog):
    caplog.set_level(logging.DEBUG, logger="AWSIAMManager")
    name = "halvora-ec2-role-alice"
    assert manager.instance_profile_exists(name) is False
    manager.create_instance_profile(name, manager.get_default_user_instance_profile_policies())
    assert manager.instance_profile_exists(name) is True
    profile = iam.get_instance_profile(InstanceProfileName=name)["InstanceProfile"]
    assert [r["RoleName"] for r in profile["Roles"]] == [name]
    assert profile["Tags"] == [{"Key": "Name", "Value": "halvora"}]
    role = iam.get_role(RoleName=name)["Role"]
    assert role["AssumeRolePolicyDocument"]["Statement"] == [
        {"Effect": "Allow", "Principal": {"Service": "ec2.amazonaws.com"}, "Action": "sts:AssumeRole"}]
    attached = iam.list_attached_role_policies(RoleName=name)["AttachedPolicies"]
    assert [p["PolicyArn"] for p in attached] == manager.get_default_user_instance_profile_policies()
    assert caplog.messages[-1] == f"Instance Profile name : {name} already exists"


def test_instance_profile_creation_stops_at_the_first_failure(manager, iam):
    iam.create_role(RoleName="taken", AssumeRolePolicyDocument="{}")
    with pytest.raises(ClientError):
        manager.create_instance_profile("taken", [])
    assert manager.instance_profile_exists("taken") is False

    iam.create_instance_profile(InstanceProfileName="half")
    with pytest.raises(ClientError):
        manager.create_instance_profile("half", [])
    assert iam.get_role(RoleName="half")["Role"]["RoleName"] == "half"
