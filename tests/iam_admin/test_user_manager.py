import json
import logging

import pytest
from botocore.exceptions import ClientError

from halvoracore.cloud_model import AWSCloudAuth, CloudRegion, LocalCloudAuth
from halvoracore.core_types import OPResult
from halvoracore.iam_admin import AWSIAMManager, UserManager

USER_GROUP, ADMIN_GROUP = "halvora-user-group", "halvora-admin-group"
FAILED = "An error occurred. Please check your credentials and try again"


@pytest.fixture
def users(aws):
    return UserManager()


def credentials_of(users, region, admin_auth, name):
    auth, result = users.create_user_auth(region, admin_auth, name)
    assert result.success
    return auth


def attach_org_config(iam):
    document = {"Version": "2012-10-17",
                "Statement": [{"Effect": "Allow", "Action": "s3:GetObject",
                               "Resource": "arn:aws:s3:::org-bucket/halvora/org.json"}]}
    arn = iam.create_policy(PolicyName="halvora-org-config-policy",
                            PolicyDocument=json.dumps(document))["Policy"]["Arn"]
    iam.attach_group_policy(GroupName=USER_GROUP, PolicyArn=arn)


@pytest.mark.parametrize("is_hlv_admin, group", [(False, USER_GROUP), (True, ADMIN_GROUP)])
def test_platform_user_in_its_group_with_the_default_policies(users, iam, region, admin_auth, caplog,
                                                               is_hlv_admin, group):
    caplog.set_level(logging.DEBUG, logger="UserManager")
    user, result = users.create_hlv_user(region, admin_auth, "alice", "alice@example.org", is_hlv_admin)
    assert (user.username, user.account_id, result.success) == ("alice", "123456789012", True)
    attached = iam.list_attached_group_policies(GroupName=group)["AttachedPolicies"]
    third = "IAMFullAccess" if is_hlv_admin else "halvora-user-iam-policy"
    assert [p["PolicyName"] for p in attached] == ["AmazonEC2FullAccess", "AmazonS3FullAccess", third]
    assert [g["GroupName"] for g in iam.list_groups_for_user(UserName="alice")["Groups"]] == [group]
    assert iam.list_user_tags(UserName="alice")["Tags"][1] == {"Key": "Email", "Value": "alice@example.org"}
    assert [r.getMessage() for r in caplog.records if r.name == "UserManager"] == [
        "Creating new user started", f"Checking group: {group} if exists", f"group: {group} will be created",
        "Creating user : alice", "Creating new user finished"]


def test_creating_the_same_user_again_reuses_group_and_user(users, iam, region, admin_auth, caplog):
    first, _ = users.create_hlv_user(region, admin_auth, "alice", "alice@example.org")
    caplog.set_level(logging.DEBUG, logger="UserManager")
    again, result = users.create_hlv_user(region, admin_auth, "alice", "other@example.org")
    assert result.success and again.username == "alice" and again is not first
    assert [r.getMessage() for r in caplog.records if r.name == "UserManager"] == [
        "Creating new user started", f"Checking group: {USER_GROUP} if exists", "Creating new user finished"]
    assert len(iam.list_attached_group_policies(GroupName=USER_GROUP)["AttachedPolicies"]) == 3


def test_a_failed_creation_keeps_what_was_made_and_reports_softly(users, iam, region, admin_auth, monkeypatch,
                                                                  caplog):
    def refuse(self, user_name, email):
        raise ClientError({"Error": {"Code": "LimitExceeded", "Message": "too many users"}}, "CreateUser")

    monkeypatch.setattr(AWSIAMManager, "create_user", refuse)
    user, result = users.create_hlv_user(region, admin_auth, "alice", "alice@example.org")
    assert user is None and result.error and result.error_code is None
    assert result.msg.startswith(FAILED + "\n\nClientError occurred: ")
    assert "Traceback" in result.details
    assert iam.list_attached_group_policies(GroupName=USER_GROUP)["AttachedPolicies"]
    assert caplog.records[-1].getMessage() == FAILED and caplog.records[-1].exc_info is not None


def test_the_user_iam_policy_is_made_once_and_covers_only_the_users_own_role(users, iam, region, admin_auth):
    users.create_hlv_user(region, admin_auth, "alice", "alice@example.org")
    users.create_hlv_user(region, admin_auth, "bob", "bob@example.org")
    [policy] = iam.list_policies(Scope="Local")["Policies"]
    assert policy["PolicyName"] == "halvora-user-iam-policy"
    version = iam.get_policy_version(PolicyArn=policy["Arn"], VersionId=policy["DefaultVersionId"])
    statements = {s["Sid"]: s for s in version["PolicyVersion"]["Document"]["Statement"]}
    account = "arn:aws:iam::123456789012:"
    role, profile = account + "role/halvora-ec2-role-${aws:username}", account + "instance-profile/halvora-ec2-role-${aws:username}"
    assert {sid: (s["Effect"], s["Action"], s["Resource"]) for sid, s in statements.items()} == {
        "OwnEc2Role": ("Allow", ["iam:CreateRole", "iam:GetRole", "iam:TagRole", "iam:PassRole"], [role]),
        "AttachInstanceProfilePoliciesToOwnRole": ("Allow", ["iam:AttachRolePolicy"], [role]),
        "OwnInstanceProfile": ("Allow", ["iam:CreateInstanceProfile", "iam:GetInstanceProfile",
                                         "iam:TagInstanceProfile", "iam:AddRoleToInstanceProfile"], [profile]),
        "OwnGroups": ("Allow", ["iam:ListGroupsForUser"], [account + "user/${aws:username}"]),
        "OrganisationConfiguration": ("Allow", ["iam:ListAttachedGroupPolicies", "iam:GetPolicy",
                                                "iam:GetPolicyVersion"],
                                      [account + "group/halvora-user-group",
                                       account + "policy/halvora-org-config-policy"]),
    }
    assert statements["AttachInstanceProfilePoliciesToOwnRole"]["Condition"] == {"ArnEquals": {"iam:PolicyARN": [
        "arn:aws:iam::aws:policy/AmazonEC2FullAccess", "arn:aws:iam::aws:policy/AmazonS3FullAccess"]}}


def test_an_ordinary_user_cannot_make_themselves_administrator(users, iam, region, admin_auth):
    from moto.core import enable_iam_authentication

    users.create_hlv_user(region, admin_auth, "alice", "alice@example.org")
    alice = credentials_of(users, region, admin_auth, "alice")
    import boto3

    as_alice = boto3.client("iam", region_name="us-east-1", aws_access_key_id=alice.aws_access_key_id,
                            aws_secret_access_key=alice.aws_secret_access_key)
    with enable_iam_authentication():
        for escalation in (
                lambda: as_alice.attach_user_policy(UserName="alice",
                                                    PolicyArn="arn:aws:iam::aws:policy/AdministratorAccess"),
                lambda: as_alice.add_user_to_group(UserName="alice", GroupName=USER_GROUP),
                lambda: as_alice.create_access_key(UserName="admin")):
            with pytest.raises(ClientError, match="AccessDenied"):
                escalation()


def test_access_key_and_who_am_i_with_it(users, region, admin_auth):
    users.create_hlv_user(region, admin_auth, "alice", "alice@example.org")
    auth = credentials_of(users, region, admin_auth, "alice")
    assert isinstance(auth, AWSCloudAuth) and auth.aws_access_key_id.startswith("AKIA")
    assert auth.aws_secret_access_key and auth.aws_session_token is None
    user, result = users.who_am_i(region, auth)
    assert (user.username, result.success) == ("alice", True)


def test_access_key_for_an_unknown_user_is_an_error_result(users, region, admin_auth):
    auth, result = users.create_user_auth(region, admin_auth, "nobody")
    assert auth is None and result.msg.startswith(FAILED + "\n\nNoSuchEntityException occurred: ")


def test_no_secret_reaches_the_log_or_a_text_form(users, region, admin_auth, caplog):
    # botocore's own debug lines hold every response body.
    caplog.set_level(logging.DEBUG)
    caplog.set_level(logging.DEBUG, logger="botocore")
    users.create_hlv_user(region, admin_auth, "alice", "alice@example.org")
    auth = credentials_of(users, region, admin_auth, "alice")
    users.who_am_i(region, auth)
    users.get_my_instance_profile(region, auth)
    secret = auth.aws_secret_access_key
    assert secret not in caplog.text and secret not in repr(auth) and secret not in str(auth)
    assert "Response body not logged: it holds a secret access key" in caplog.messages
    assert logging.getLogger("botocore.parsers").filters == []


@pytest.mark.parametrize("groups", [[USER_GROUP, ADMIN_GROUP], [ADMIN_GROUP]])
def test_org_config_address_is_read_from_the_user_group(users, iam, region, admin_auth, groups):
    users.create_hlv_user(region, admin_auth, "someone", "s@example.org")
    attach_org_config(iam)
    for group in groups:
        users.create_hlv_user(region, admin_auth, "alice", "alice@example.org", group == ADMIN_GROUP)
    auth = credentials_of(users, region, admin_auth, "alice")
    assert users.get_user_org_config_resource_uri(region, auth) == "s3://org-bucket/halvora/org.json"


def test_org_config_of_a_caller_in_no_platform_group(users, iam, region, admin_auth, caplog):
    iam.create_user(UserName="carol")
    auth = credentials_of(users, region, admin_auth, "carol")
    assert users.get_user_org_config_resource_uri(region, auth) is None
    assert caplog.messages[-1] == (f"User: carol is not included in group : {USER_GROUP} or {ADMIN_GROUP}."
                                   " No Organization config to use")


def test_instance_profile_is_made_once_then_reused(users, iam, region, admin_auth, caplog):
    users.create_hlv_user(region, admin_auth, "alice", "alice@example.org")
    auth = credentials_of(users, region, admin_auth, "alice")
    assert users.get_my_instance_profile(region, auth) == "halvora-ec2-role-alice"
    caplog.set_level(logging.DEBUG, logger="AWSIAMManager")
    assert users.get_my_instance_profile(region, auth) == "halvora-ec2-role-alice"
    assert "Instance Profile name : halvora-ec2-role-alice already exists" in caplog.messages
    assert len(iam.list_instance_profiles()["InstanceProfiles"]) == 1
    attached = iam.list_attached_role_policies(RoleName="halvora-ec2-role-alice")["AttachedPolicies"]
    assert [p["PolicyName"] for p in attached] == ["AmazonEC2FullAccess", "AmazonS3FullAccess"]


@pytest.mark.parametrize("identity", [
    (None, OPResult(error=True, msg="The security token included in the request is invalid")),
    (None, OPResult(success=True)),
])
def test_lookups_after_a_failed_or_userless_identity(users, region, admin_auth, monkeypatch, caplog, identity):
    monkeypatch.setattr(AWSIAMManager, "who_am_i", lambda self: identity)
    if identity[1].success:
        assert users.get_user_org_config_resource_uri(region, admin_auth) is None
        assert caplog.messages[-1].startswith(f"User:  is not included in group : {USER_GROUP}")
        with pytest.raises(SystemError, match="^Could not get instance profile name$") as raised:
            users.get_my_instance_profile(region, admin_auth)
        assert isinstance(raised.value.__cause__, AssertionError)
    else:
        with pytest.raises(EnvironmentError) as raised:
            users.get_user_org_config_resource_uri(region, admin_auth)
        assert str(raised.value) == ("Unable to get user org config.\n"
                                     "The security token included in the request is invalid")
        assert users.get_my_instance_profile(region, admin_auth) is None
        assert caplog.messages[-1] == ("Unable to get user. message : "
                                       "The security token included in the request is invalid")


K8S = CloudRegion("k8s", "cluster-a", "Cluster A", "ca")


@pytest.mark.parametrize("region_, auth, error", [
    (K8S, AWSCloudAuth("a", "b"), NotImplementedError("Halvora AI Region k8s is not supported")),
    (None, LocalCloudAuth(), AssertionError(LocalCloudAuth)),
])
def test_unsupported_regions_and_credentials(users, region, caplog, region_, auth, error):
    region_ = region_ or region
    for call in (lambda: users.create_hlv_user(region_, auth, "alice", "a@example.org"),
                 lambda: users.who_am_i(region_, auth),
                 lambda: users.get_user_org_config_resource_uri(region_, auth)):
        with pytest.raises(type(error)) as raised:
            call()
        assert raised.value.args == error.args
    assert users.create_user_auth(region_, auth, "alice")[0] is None
    assert caplog.messages[-1] == FAILED
    with pytest.raises(SystemError, match="^Could not get instance profile name$") as raised:
        users.get_my_instance_profile(region_, auth)
    assert type(raised.value.__cause__) is type(error)
