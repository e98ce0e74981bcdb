"""The loopback console answers the console client's login, token and listing calls."""
import pytest

from halvoracore.access_tokens import K8sTokenManager
from halvoracore.cloud_model import K8sRegion
from halvoracore.console_records import K8sConfig
from halvoracore.k8s_console_api import K8sConsoleClient
from halvoracore.util import UnauthorizedError


def test_password_login_then_refresh_then_bearer_calls(console, area):
    refresh = area.add_user("ana@example.com", password="pw", username="ana")
    token = K8sTokenManager(console.url, None, "ana@example.com", "pw", None).login_with_credentials()
    assert (token.refresh_token, token.username) == (refresh, "ana")
    again = K8sTokenManager(console.url, refresh, "ana@example.com", None, None).login_with_credentials()
    assert again.access_token != token.access_token and again.username == "ana"
    client = K8sConsoleClient(K8sRegion(K8sConfig(host_url=console.url, email="ana@example.com",
                                                  refresh_token=refresh)))
    definition, result = client.get_cluster_definition()
    assert result.success and (definition.name, definition.region_name) == ("loop-cluster", "loop-region")


@pytest.mark.parametrize("password, refresh", [("wrong", None), (None, "refresh-unknown")])
def test_refused_login(console, area, password, refresh):
    area.add_user("ana@example.com", password="pw", username="ana")
    with pytest.raises(UnauthorizedError):
        K8sTokenManager(console.url, refresh, "ana@example.com", password, None).login_with_credentials()


def test_calls_without_an_issued_token_get_401(console):
    client = K8sConsoleClient(K8sRegion(K8sConfig(host_url=console.url, email="x@example.com",
                                                  access_token="not-issued")))
    client.k8s_token_manager.get_access_token = lambda *a, **k: "not-issued"
    prefixes, result = client.get_model_prefixes()
    assert (prefixes, result.error, result.error_code.value) == ([], True, "UNAUTHORIZED_OPERATION")
