"""The EC2 manager's construction, its SDK session and its client per operation."""
import pytest

from halvoracore.cloud_model import AWSCloudAuth, LocalCloudAuth

from .conftest import USER, settings_record


class RefusingLock:
    """A lock held elsewhere: every acquire times out at once, and says how long it would wait."""

    def __init__(self):
        self.timeouts = []

    def acquire(self, blocking=True, timeout=-1):
        self.timeouts.append(timeout)
        return False

    def release(self):
        raise AssertionError("released a lock that was never taken")


@pytest.mark.parametrize("auth, username", [
    (None, USER),
    (LocalCloudAuth(), USER),
    (AWSCloudAuth("a", "b"), None),
])
def test_construction_needs_aws_credentials_and_a_user(region, auth, username):
    from halvoracore.compute_node import AWSNodeManager

    with pytest.raises(AssertionError):
        AWSNodeManager(region, auth, username)


@pytest.mark.parametrize("auth, expected", [
    (AWSCloudAuth("key-id", "secret", aws_profile="team"), {"profile_name": "team"}),
    (AWSCloudAuth("key-id", "secret", aws_profile=""),
     {"aws_access_key_id": "key-id", "aws_secret_access_key": "secret", "aws_session_token": None}),
])
def test_a_profile_wins_over_keys(monkeypatch, auth, expected):
    import boto3

    from halvoracore.compute_node import AWSNodeManager

    opened = []
    monkeypatch.setattr(boto3, "Session", lambda **kw: opened.append(kw) or "session")
    assert AWSNodeManager._create_session(auth) == "session"
    [kwargs] = opened
    assert kwargs.pop("botocore_session") is not None and kwargs == expected


@pytest.mark.parametrize("settings, proxies, verify", [
    (settings_record(), {}, True),
    (settings_record(proxy_enabled=True, network__bypass_ssl_verification=True),
     {"http": "http://proxy.local:3128", "https": "http://proxy.local:3128"}, False),
])
def test_client_settings(manager, settings, proxies, verify):
    manager.core_settings = settings
    client = manager._get_client()
    assert client.meta.region_name == "us-east-1" and client.meta.service_model.service_name == "ec2"
    # max_attempts 1 counts retries: botocore keeps it as two attempts in all
    assert client.meta.config.retries == {"mode": "standard", "total_max_attempts": 2}
    assert client.meta.config.proxies == proxies
    assert client._endpoint.http_session._verify is verify
    assert manager._get_client() is not client


def test_a_held_client_lock_times_out_after_three_seconds(manager, monkeypatch):
    import halvoracore.compute_node as cn

    lock = RefusingLock()
    monkeypatch.setattr(cn, "aws_node_manager_client_lock", lock)
    monkeypatch.setattr(type(manager), "_create_session", staticmethod(lambda auth: pytest.fail("opened a session")))
    with pytest.raises(TimeoutError) as raised:
        manager._get_client()
    assert raised.value.args == () and lock.timeouts == [3]


def test_a_failed_session_frees_the_lock(manager, region):
    import botocore.exceptions

    import halvoracore.compute_node as cn

    manager.auth = AWSCloudAuth(aws_profile="no-such-profile")
    with pytest.raises(botocore.exceptions.ProfileNotFound):
        manager._get_client()
    assert not cn.aws_node_manager_client_lock.locked()
