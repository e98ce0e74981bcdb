"""Refused answers, an unreachable console, the factory, and the token kept out of the log."""
import logging

import pytest
import requests

from halvoracore.core_types import OPResultErrorCode

API = "/console/api/"


@pytest.mark.parametrize("status, code", [(401, OPResultErrorCode.UNAUTHORIZED_OPERATION),
                                          (404, OPResultErrorCode.UNKNOWN), (500, OPResultErrorCode.UNKNOWN)])
@pytest.mark.parametrize("call, path, empty, msg", [
    (lambda c: c.get_cloud_nodes(), "workernode/workernode/", [], "Could not list Workers"),
    (lambda c: c.get_cluster_definition(), "central/clusterdefinition/", None,
     "Could not get kubernetes cluster metadata."),
    (lambda c: c.get_model_token(1, True), "modelhost/model-auth/", None, "Could not get model auth token"),
    (lambda c: c.get_external_services(), "externalservice/externalservices/", [],
     "Could not get external services list."),
])
def test_refused_answer_is_a_result_and_is_not_retried(client, httpserver, status, code, call, path, empty, msg):
    httpserver.expect_request(API + path).respond_with_json({"msg": "no"}, status=status)
    value, result = call(client)
    assert (value, result.success, result.msg, result.error_code) == (empty, False, msg, code)
    assert len(httpserver.log) == 1


def test_refused_failure_passes_through_the_lookups(client, httpserver):
    httpserver.expect_request(API + "externalservice/externalservices/").respond_with_json({}, status=500)
    _, first = client.get_workflow_services()
    service, second = client.get_workflow_service_by_key("k")
    assert service is None and second.msg == first.msg == "Could not get external services list."
    assert client.get_model_prefix(prefix="") is None


def test_unreachable_console(client, httpserver, halvora_caplog):
    client.region.k8s_config.host_url = "http://127.0.0.1:9"
    definition, result = client.get_cluster_definition()
    assert definition is None and result.msg == "Could not load Halvora AI service information for 127.0.0.1:9"
    assert 10000 <= client.get_new_worker_counter() <= 100000
    assert client.change_password("e", "o", "n").msg == "Could not change password"
    with pytest.raises(requests.ConnectionError):
        client.list_instance_types()


def test_no_token_sends_nothing(client, httpserver, monkeypatch, halvora_caplog):
    monkeypatch.setattr(type(client.k8s_token_manager), "get_access_token", lambda self: None)
    with pytest.raises(AssertionError, match="No access token obtained"):
        client.get_apps()
    assert httpserver.log == [] and "Could not get access token" in halvora_caplog.text


def test_token_stays_out_of_the_debug_log(client, httpserver, access_token, halvora_caplog):
    halvora_caplog.set_level(logging.DEBUG)
    httpserver.expect_request(API + "modelhost/model-auth/").respond_with_json({"token": "service-token"})
    httpserver.expect_request(API + "conn/connection/").respond_with_json([], status=500)
    client.get_model_token(1, True)
    client.get_connections()
    assert access_token not in halvora_caplog.text and "service-token" not in halvora_caplog.text
    assert access_token not in repr(client) and access_token not in repr(vars(client))


def test_factory_builds_a_new_client_each_time(httpserver):
    from halvoracore.k8s_console_api import K8sConsoleClient, K8sConsoleClientFactory

    first = K8sConsoleClientFactory.create("http://h", refresh_token="r", email="e")
    second = K8sConsoleClientFactory.create_with_region(first.region)
    assert isinstance(second, K8sConsoleClient) and second is not first and second.region is first.region
    assert first._get_console_api_url("x/") == "http://h/console/api/x/"
    with pytest.raises(AssertionError):
        K8sConsoleClient("not a region")


def test_default_client_needs_a_cluster_and_a_refresh_token(monkeypatch):
    from halvoracore.k8s_console_api import K8sConsoleClientFactory
    from halvoracore.run_context import run_context_glbl

    with pytest.raises(AssertionError):
        K8sConsoleClientFactory.create_default()
    monkeypatch.setattr(type(run_context_glbl), "default_k8s_host_url", property(lambda self: "https://c"))
    monkeypatch.setattr(type(run_context_glbl), "is_local_k8s", property(lambda self: False))
    monkeypatch.setattr(run_context_glbl, "refresh_token", None, raising=False)
    with pytest.raises(SystemError, match="Couldn't get refresh_token."):
        K8sConsoleClientFactory.create_default()


@pytest.mark.parametrize("call", [
    lambda c, secret: c.change_password("u@x.io", secret, secret[::-1]),
    lambda c, secret: c.reset_password("u@x.io", secret[::-1], secret),
])
def test_a_password_call_follows_no_redirect_and_shows_no_secret(client, httpserver, halvora_caplog, call):
    """The console sends the client on to an address that holds the form: the form is not sent again, and the
    refusal shows none of it."""
    import socket
    from urllib.parse import quote, quote_plus

    from werkzeug import Response

    with socket.socket() as closed:
        closed.bind(("127.0.0.1", 0))
        gone = f"http://127.0.0.1:{closed.getsockname()[1]}/"
    for part in ("auth/change/", "auth/reset/"):
        httpserver.expect_request(API + part).respond_with_handler(
            lambda request: Response(status=302, headers={"Location": gone + "?" + request.get_data(as_text=True)}))
    secret = "Pw+s3cr3t/&x"
    result = call(client, secret)
    assert result.error and len(httpserver.log) == 1
    for form in (secret, secret[::-1], quote_plus(secret, safe=""), quote(secret[::-1], safe=""),
                 quote_plus(secret[::-1], safe="")):
        assert form not in halvora_caplog.text + result.msg + str(result.details)
