"""App configuration read: the meta query, the configuration and the result."""
import pytest

from halvoracore.app_hosting import AppHostClient


@pytest.mark.parametrize("path_and_query, sent_query", [
    ("/p/a/api/v4/", b"hlv_sys_task=meta"),
    ("/p/a/api/v4/?hlv_sys_task=meta", b"hlv_sys_task=meta"),
    ("/p/a/api/v4/?x=1", b"x=1?hlv_sys_task=meta"),
    ("/p/a/api/v4/?HLV_SYS_TASK=META", b"HLV_SYS_TASK=META?hlv_sys_task=meta"),
])
def test_meta_query_appended_once(httpserver, path_and_query, sent_query):
    httpserver.expect_request("/p/a/api/v4/").respond_with_json({"app_id": "9"}, headers={"X-App": "1"})
    headers, conf, result = AppHostClient().get_app_config(api_url=httpserver.url_for(path_and_query))
    assert (conf, result.status, headers["x-app"]) == ({"app_id": "9"}, "success", "1")
    request = httpserver.log[0][0]
    assert request.query_string == sent_query
    assert "Authorization" not in request.headers


@pytest.mark.parametrize("status, body, code, msg_start", [
    (401, '{"msg": "who", "details": "d"}', "UNAUTHORIZED_OPERATION", "Could not read app metadata for http"),
    (404, "not found page", "UNKNOWN", "Connection error 404"),
])
def test_refused_reply_is_an_error_result(httpserver, status, body, code, msg_start):
    httpserver.expect_request("/a/").respond_with_data(body, status=status)
    headers, conf, result = AppHostClient().get_app_config(httpserver.url_for("/a/"))
    assert conf is None and headers is not None
    assert result.msg.startswith(msg_start) and result.error_code.value == code
    if status == 401:
        assert result.msg == "Could not read app metadata for " + httpserver.url_for("/a/?hlv_sys_task=meta") + "\nwho"
    else:
        assert result.details == body


@pytest.mark.parametrize("api_url", ["", None])
def test_address_is_required(httpserver, api_url):
    with pytest.raises(AssertionError, match="Must provide API url"):
        AppHostClient().get_app_config(api_url)
    assert httpserver.log == []
