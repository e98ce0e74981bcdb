import pytest

from halvoracore.cloud_model import AWSCloudAuth
from halvoracore.iam_admin import AWSIAMManager, CloudUser, IAMManager


@pytest.mark.parametrize("username, account_id, text", [
    ("alice", "123456789012", "User - username: alice , account_id: 123456789012"),
    (" Bob Smith ", None, "User - username:  Bob Smith  , account_id: None"),
])
def test_cloud_user_keeps_its_values_and_shows_them(username, account_id, text):
    user = CloudUser(username, account_id=account_id)
    assert (user.username, user.account_id, str(user)) == (username, account_id, text)


def test_cloud_user_needs_both_values_and_compares_by_identity():
    with pytest.raises(TypeError):
        CloudUser("alice")
    assert CloudUser("a", "1") != CloudUser("a", "1")


def test_the_interface_cannot_be_built_nor_a_subclass_that_lacks_an_operation(region, admin_auth):
    with pytest.raises(TypeError):
        IAMManager(region, admin_auth)

    class Partial(IAMManager):
        def create_group(self, group_name):
            pass

    with pytest.raises(TypeError, match="abstract"):
        Partial(region, admin_auth)
    assert "attach_policy_to_instance_profile" in IAMManager.__abstractmethods__
    assert len(IAMManager.__abstractmethods__) == 16


def test_the_aws_manager_keeps_region_and_credentials_and_logs_under_its_class_name(manager, region, admin_auth):
    assert manager.region is region and manager.auth is admin_auth
    assert manager.logger.name == "AWSIAMManager"

    class TeamManager(AWSIAMManager):
        pass

    assert TeamManager(region, admin_auth).logger.name == "TeamManager"


def test_the_aws_manager_refuses_other_credentials(aws, region):
    from halvoracore.cloud_model import LocalCloudAuth

    with pytest.raises(AssertionError):
        AWSIAMManager(region, LocalCloudAuth())


def test_default_policy_lists_are_fresh_lists(manager):
    arns = ["arn:aws:iam::aws:policy/AmazonEC2FullAccess", "arn:aws:iam::aws:policy/AmazonS3FullAccess",
            "arn:aws:iam::aws:policy/IAMFullAccess"]
    first = manager.get_default_admin_policies()
    assert first == arns
    assert manager.get_default_user_policies() == arns[:2] + [
        "arn:aws:iam::123456789012:policy/halvora-user-iam-policy"]
    assert manager.get_default_user_instance_profile_policies() == arns[:2]
    first.clear()
    assert manager.get_default_admin_policies() == arns


@pytest.mark.parametrize("record, expected", [
    ({"UserName": "alice", "Arn": "arn:aws:iam::123456789012:user/alice"}, ("alice", "123456789012")),
    ({"UserName": "Al Ice", "Arn": "arn:aws:iam::123456789012:user/team/other"}, ("Al Ice", "123456789012")),
    ({"UserName": "alice", "Arn": "arn:aws-cn:iam::123:user/alice"}, ("alice", None)),
])
def test_user_record_parser(record, expected):
    user = AWSIAMManager._get_user_from_aws_user_dict(record)
    assert (user.username, user.account_id) == expected


@pytest.mark.parametrize("reply, expected", [
    ({"Account": "123456789012", "Arn": "arn:aws:iam::123456789012:user/alice"}, ("alice", "123456789012")),
    ({"Account": "42", "Arn": "arn:aws:sts::123456789012:assumed-role/Admin/session-x"}, ("session-x", "42")),
    ({"Account": "42", "Arn": "arn:aws:iam::42:root"}, None),
])
def test_caller_identity_parser(reply, expected):
    user = AWSIAMManager._get_user_from_aws_sts_response_dict(reply)
    assert (user and (user.username, user.account_id)) == expected


def test_parsers_raise_for_a_missing_key():
    with pytest.raises(KeyError):
        AWSIAMManager._get_user_from_aws_user_dict({"UserName": "alice"})
    with pytest.raises(KeyError):
        AWSIAMManager._get_user_from_aws_sts_response_dict({"Arn": "arn:aws:iam::1:user/a"})
