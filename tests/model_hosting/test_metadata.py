"""Deployed model metadata: the header record, the configuration and the result."""
import logging

import pytest

from halvoracore.console_records import ModelVersionInfo
from halvoracore.model_hosting import ModelHostClient

TOKEN = "refresh-secret-token"
META_HEADERS = {"X-HLV-MODEL-ID": "42", "x-hlv-model-version": "3", "x-hlv-deployment-key": "dk",
                "x-hlv-pod-name": "pod-1", "x-hlv-model-prefix": "p", "x-hlv-model-name": "m",
                "x-hlv-model-weight": "100", "x-hlv-auth-detail": "a", "x-hlv-extra-config": "e"}


def read(httpserver, **kwargs):
    return ModelHostClient().get_model_config(host_url=httpserver.url_for("").rstrip("/"), token=TOKEN, **kwargs)


def test_ok_reply_gives_header_record_and_configuration(httpserver):
    httpserver.expect_request("/p/m/v3/", query_string="get_meta=true").respond_with_json(
        {"model_name": "m", "score": 0.9}, headers=META_HEADERS)
    meta, conf, result = read(httpserver, prefix="p", model_name="m", version_info=ModelVersionInfo("3"))
    assert (meta.model_id, meta.traffic_weight, meta.pod_name, meta.extra_config) == (42, 100, "pod-1", "e")
    assert (conf.model_name, conf.score, result.status) == ("m", 0.9, "success")
    assert httpserver.log[0][0].headers["Authorization"] == "Bearer " + TOKEN


def test_api_address_is_used_unchanged(httpserver):
    httpserver.expect_request("/api/x", query_string="").respond_with_json({})
    _, conf, result = read(httpserver, model_api_url=httpserver.url_for("/api/x"))
    assert result.status == "success"
    assert httpserver.log[0][0].query_string == b""


@pytest.mark.parametrize("prefix, name, text", [("", "m", "no model prefix provided"), ("p", None, "no model_name provided")])
def test_missing_prefix_or_name_sends_nothing(httpserver, prefix, name, text):
    with pytest.raises(AssertionError, match=text):
        read(httpserver, prefix=prefix, model_name=name)
    assert httpserver.log == []


@pytest.mark.parametrize("status, version, code, msg", [
    (404, "3", "UNKNOWN", "Could not read model metadata for m v3\nnot deployed"),
    (401, "", "UNAUTHORIZED_OPERATION", "Could not read model metadata for m\nnot deployed"),
])
def test_refused_reply_keeps_header_record(httpserver, status, version, code, msg):
    httpserver.expect_request(f"/p/m/v{version}/").respond_with_json({"msg": "not deployed", "details": "d"}, status=status,
                                                           headers={"x-hlv-model-id": "42"})
    meta, conf, result = read(httpserver, prefix="p", model_name="m", version_info=ModelVersionInfo(version))
    assert (meta.model_id, conf, result.msg, result.error_code.value) == (42, None, msg, code)


@pytest.mark.parametrize("body", ["", "[1, 2]"])
def test_ok_reply_that_is_no_configuration(httpserver, body):
    httpserver.expect_request("/p/m/").respond_with_data(body, content_type="application/json")
    _, conf, result = read(httpserver, prefix="p", model_name="m")
    assert conf is None and result.msg.startswith("Couldn't convert model_conf data from json.")


@pytest.mark.parametrize("headers, assigned", [
    ({"x-hlv-model-id": "4x", "x-hlv-model-name": "m"}, {}),
    ({**META_HEADERS, "x-hlv-model-weight": "1.5"},
     {"model_id": 42, "model_version": "3", "model_deployment_key": "dk", "pod_name": "pod-1",
      "model_prefix": "p", "model_name": "m"}),
    ({"content-type": "text/plain"}, {}),
])
def test_unusable_header_stops_the_record_and_is_logged(headers, assigned, halvora_caplog):
    from requests.structures import CaseInsensitiveDict

    with halvora_caplog.at_level(logging.ERROR, logger="halvora.core"):
        meta = ModelHostClient().get_model_api_header_meta(CaseInsensitiveDict(headers))
    assert {k: v for k, v in vars(meta).items() if v is not None} == assigned
    failed = len(headers) > 1 or "x-hlv-model-id" in headers
    assert [r.getMessage() for r in halvora_caplog.records] == (["Could not parse model api headers"] if failed else [])
