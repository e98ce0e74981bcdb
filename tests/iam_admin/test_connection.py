import types

import pytest

from halvoracore import iam_admin
from halvoracore.cloud_model import AWSCloudAuth


class RecordingSession:
    made = []

    def __init__(self, **kwargs):
        self.kwargs = kwargs
        self.clients = []
        RecordingSession.made.append(self)

    def client(self, service, **kwargs):
        self.clients.append((service, kwargs))
        return types.SimpleNamespace(service=service)


@pytest.fixture
def sessions(monkeypatch):
    import boto3

    RecordingSession.made = []
    monkeypatch.setattr(boto3, "Session", RecordingSession)
    return RecordingSession.made


def settings(proxy=False, bypass=False):
    return types.SimpleNamespace(proxy_enabled=proxy, network__bypass_ssl_verification=bypass,
                                 get_proxy_conf_tuple=lambda: ("http://proxy:3128", None))


@pytest.mark.parametrize("auth, session_kwargs", [
    (AWSCloudAuth("AKIA1", "secret1", None, "team"), {"profile_name": "team"}),
    (AWSCloudAuth("AKIA1", "secret1", "token1", ""),
     {"aws_access_key_id": "AKIA1", "aws_secret_access_key": "secret1", "aws_session_token": "token1"}),
])
def test_one_session_a_client_from_the_profile_or_the_keys(sessions, region, auth, session_kwargs):
    manager = iam_admin.AWSIAMManager(region, auth)
    assert [s.kwargs for s in sessions] == [session_kwargs, session_kwargs]
    assert [s.clients[0][0] for s in sessions] == ["iam", "sts"]
    assert (manager.iam_client.service, manager.sts_client.service) == ("iam", "sts")


@pytest.mark.parametrize("proxy, bypass", [(False, False), (True, True)])
def test_clients_take_the_proxy_and_tls_settings_in_force_at_construction(monkeypatch, sessions, region,
                                                                          admin_auth, proxy, bypass):
    monkeypatch.setattr(iam_admin, "core_settings_glbl", settings(proxy, bypass))
    manager = iam_admin.AWSIAMManager(region, admin_auth)
    assert manager.core_settings is iam_admin.core_settings_glbl
    for session in sessions:
        (_, kwargs), = session.clients
        assert kwargs["region_name"] == "us-east-1"
        assert kwargs["verify"] is not bypass
        if proxy:
            assert kwargs["config"].proxies == {"http": "http://proxy:3128", "https": None}
        else:
            assert kwargs["config"] is None
