"""Each console call against a loopback console: what the console receives and what the call returns."""
import base64
import json
from urllib.parse import parse_qsl, unquote

import pytest

from types import SimpleNamespace

from halvoracore.cloud_model import AdditionalParams, CloudInstanceConfig, InstanceTemplate
from halvoracore.core_types import HLVConn
from halvoracore.wire_base import S3ConnConf

API = "/console/api/"


def launch_args(region, name="w1"):
    config = CloudInstanceConfig(name=name, instance_template=InstanceTemplate(instance_template_id="img:1",
                                                                                region=region))
    return SimpleNamespace(instance_type="small"), config


# (call, verb, path, query, form, answer, expected value)
CASES = [
    (lambda c: c.list_instance_types(), "GET", API + "workernode/workernodetype/", "", None,
     [{"name": "s"}, {"name": "l", "default": True}],
     [("convert_worker_node_type_dict_to_instance_type", {"name": "s", "default": False}),
      ("convert_worker_node_type_dict_to_instance_type", {"name": "l", "default": True})]),
    (lambda c: c.list_instance_templates(), "GET", API + "workernode/workernodetemplate/", "", None, [{"i": 1}],
     [("convert_worker_node_template_dict_to_instance_template", {"i": 1})]),
    (lambda c: c.terminate_node("id/1", "user stopped it"), "DELETE", API + "workernode/workernode/id%2F1/",
     "stop_reason=userstoppedit", None, {}, None),
    (lambda c: c.terminate_node("i1"), "DELETE", API + "workernode/workernode/i1/", "stop_reason=api_requested",
     None, {}, None),
    (lambda c: c.get_connection_by_uuid("u 1"), "GET", API + "conn/connection/u%201/", "", None, {"uuid": "u"},
     ("convert_conn_dict_to_defined_connection", {"uuid": "u"})),
    (lambda c: c.delete_connection("u1"), "DELETE", API + "conn/connection/u1/", "", None, {}, None),
    (lambda c: c.gpt_get_code("sum it"), "POST", "/services/api/ml/gpt/", "", {"user_query": "sum it",
     "code_language": "python"}, "print(1)", "print(1)"),
    (lambda c: c.get_model_prefixes(True, "a b/c", "k1"), "GET", API + "modelhost/model-prefixes/",
     "with_write_access=True&prefix_key=k1&prefix=a+b%2Fc", None, [{"p": 1}],
     [("convert_model_prefix_dict_to_model_prefix", {"p": 1})]),
    (lambda c: c.get_app_prefixes(False, ""), "GET", API + "apphost/app-prefixes/", "", None, [], []),
    (lambda c: c.get_models(prefix_key="k", model_name="m"), "GET", API + "modelhost/models/",
     "prefix_key=k&model_name=m", None, [], []),
    (lambda c: c.get_apps(prefix="p", app_name="a"), "GET", API + "apphost/apps/", "prefix=p&app_name=a", None,
     [], []),
    (lambda c: c.get_model_deployments(), "GET", API + "modelhost/model-deployments/", "", None, [{"d": 1}],
     [("convert_model_deployment_dict_to_model_deployment", {"d": 1})]),
    (lambda c: c.get_app_deployment_settings(), "GET", API + "apphost/app-deployments/", "", None, [], []),
    (lambda c: c.create_model("m", "k"), "POST", API + "modelhost/models/", "", {"name": "m", "prefix_key": "k"},
     {"id": "12"}, 12),
    (lambda c: c.get_or_create_app("a", "k", "d", visible_name="", icon="i"), "POST", API + "apphost/apps/", "",
     {"name": "a", "prefix_key": "k", "deployment_setting_key": "d", "icon": "i"}, {}, None),
    (lambda c: c.create_model_meta_version(3, "dk"), "POST", API + "modelhost/model-versions/", "",
     {"model_meta_id": "3", "deployment_key": "dk"}, {"v": 1},
     ("convert_model_version_dict_to_model_version", {"v": 1})),
    (lambda c: c.create_app_meta_version(3, "ds", ""), "POST", API + "apphost/app-versions/", "",
     {"app_meta_id": "3", "deployment_setting_key": "ds", "version": ""}, {"v": 2},
     ("convert_app_version_dict_to_app_version", {"v": 2})),
    (lambda c: c.get_model_token(7, True), "GET", API + "modelhost/model-auth/", "",
     {"model_id": "7", "upload": "True"}, {"token": "tk"}, "tk"),
    (lambda c: c.get_app_token(7, False), "GET", API + "apphost/app-auth/", "", {"app_id": "7", "upload": "False"},
     {"token": "tk"}, "tk"),
    (lambda c: c.get_model_by_id(42), "GET", API + "modelhost/models/42/", "", None, {"id": 42},
     ("convert_model_dict_to_model_meta", {"id": 42})),
    (lambda c: c.publish_model_meta_version(9), "PATCH", API + "modelhost/model-versions/9/publish/", "", None,
     {}, None),
    (lambda c: c.publish_app_meta_version(9), "PATCH", API + "apphost/app-versions/9/publish/", "", None, {},
     None),
    (lambda c: c.get_external_service_token("svc"), "GET", API + "externalservice/externalservices/auth/", "",
     {"ext_svc_key": "svc"}, {"token": "st"}, "st"),
    (lambda c: c.change_password("u@x.io", None, "n"), "POST", API + "auth/change/", "",
     {"email": "u@x.io", "new_password": "n"}, "changed", None),
    (lambda c: c.reset_password("u@x.io", "code", ""), "POST", API + "auth/reset/", "", {"email": "u@x.io"},
     "sent", None),
    (lambda c: c.reset_password("u@x.io", "code", "n"), "POST", API + "auth/reset/", "",
     {"email": "u@x.io", "temp_code": "code", "new_password": "n"}, "sent", None),
]


@pytest.mark.parametrize("call, verb, path, query, form, answer, expected", CASES)
def test_call_sends_the_request_and_returns_the_value(client, httpserver, access_token, call, verb, path, query,
                                                      form, answer, expected):
    body = answer if isinstance(answer, str) else json.dumps(answer)
    httpserver.expect_request(unquote(path), method=verb, query_string=query).respond_with_data(body)
    returned = call(client)
    request = httpserver.log[0][0]
    assert len(httpserver.log) == 1
    assert request.environ["RAW_URI"].split("?")[0] == path
    assert request.headers["Authorization"] == f"Bearer {access_token}"
    assert dict(parse_qsl(request.get_data(as_text=True), keep_blank_values=True)) == (form or {})
    value, result = returned if isinstance(returned, tuple) else (None, returned)
    assert result.success and value == expected
    if path.endswith(("auth/change/", "auth/reset/")):
        assert result.msg == body


def test_cluster_definition_sets_the_fields_the_answer_holds(client, httpserver):
    httpserver.expect_request(API + "central/clusterdefinition/").respond_with_json({"REGION_NAME": "eu"})
    definition, result = client.get_cluster_definition()
    assert result.success and (definition.name, definition.region_name) == (None, "eu")


def test_listed_workers_carry_their_launch_parameters_and_port(client, httpserver):
    pods = [{"n": 1}, {"n": 2, "additional_params_dict": {"a": 1}}]
    httpserver.expect_request(API + "workernode/workernode/", method="GET").respond_with_json(pods)
    nodes, result = client.get_cloud_nodes()
    assert result.success and [n[1] for n in nodes] == pods
    kwargs = [call[2] for call in client.response_converter.calls]
    assert kwargs[0]["additional_params"] is None
    assert kwargs[1]["additional_params"].to_dict() == {"a": 1}
    assert {k["port"] for k in kwargs} == {httpserver.port}
    assert all(k["access_tokens"] is client.k8s_token_manager and k["region"] is client.region for k in kwargs)


@pytest.mark.parametrize("console, port", [
    ("http://console.example", 80), ("https://console.example", 443),
    ("http://console.example:8080", 8080), ("https://console.example:8443/", 8443), ("console.example:8080", 8080),
])
def test_workers_take_the_port_of_their_consoles_address(client, monkeypatch, console, port):
    import requests

    client.region.k8s_config.host_url = console
    monkeypatch.setattr(requests, "get", lambda url, **kw: SimpleNamespace(ok=True, json=lambda: [{"n": 1}]))
    assert client.get_cloud_nodes()[1].success
    assert [call[2]["port"] for call in client.response_converter.calls] == [port]


@pytest.mark.parametrize("minutes, params, extra", [
    (None, None, {}),
    (0, None, {}),
    (30, AdditionalParams({}), {"auto_shut_down_minutes": "30",
                                "additional_params": base64.b64encode(b"{}").decode()}),
    (None, AdditionalParams({"k": "\u00e9"}), {"additional_params": base64.b64encode(b'{"k": "\\u00e9"}').decode()}),
])
def test_launch_form(client, httpserver, minutes, params, extra):
    httpserver.expect_request(API + "workernode/workernode/", method="POST").respond_with_json({"pod": 1})
    type_def, config = launch_args(client.region)
    node, result = client.launch_node(type_def, config, minutes, params)
    form = dict(parse_qsl(httpserver.log[0][0].get_data(as_text=True)))
    assert form == {"container_image": "img:1", "display_name": "w1", "worker_node_type": "small", **extra}
    assert result.success and node == ("convert_pod_dict_to_compute_node", {"pod": 1})
    assert client.response_converter.calls[0][2]["instance_config"] is config


@pytest.mark.parametrize("counter_answer, status, expected", [
    ({"new_counter": 7}, 200, "Worker-7"), ({"new_counter": "12"}, 200, "Worker-12"), ({}, 200, None),
    ({"msg": "down"}, 500, None), ({"new_counter": "abc"}, 200, None),
])
def test_unnamed_launch_takes_the_worker_counter(client, httpserver, halvora_caplog, counter_answer, status,
                                                 expected):
    httpserver.expect_request(API + "workernode/worker-counter/").respond_with_json(counter_answer, status=status)
    httpserver.expect_request(API + "workernode/workernode/", method="POST").respond_with_json({})
    type_def, config = launch_args(client.region, name=None)
    client.launch_node(type_def, config)
    if expected:
        assert config.name == expected
    else:
        assert 10000 <= int(config.name.removeprefix("Worker-")) <= 100000
        assert "Issue getting new worker counter" in halvora_caplog.text or "new_counter not found" in \
            halvora_caplog.text


def test_launch_without_image_template_sends_nothing(client, httpserver):
    type_def, config = launch_args(client.region)
    config.instance_template = None
    with pytest.raises(AssertionError):
        client.launch_node(type_def, config)
    assert httpserver.log == []


@pytest.mark.parametrize("tree_path, extra", [(None, {}), ("", {"tree_path": ""}), ("a/b", {"tree_path": "a/b"})])
def test_create_connection_form(client, httpserver, tree_path, extra):
    httpserver.expect_request(API + "conn/connection/", method="POST").respond_with_json({"uuid": 5})
    conf = S3ConnConf(conn_type=HLVConn.S3, aws_access_key_id="AK")
    uuid, result = client.create_connection("n", conf, tree_path)
    form = dict(parse_qsl(httpserver.log[0][0].get_data(as_text=True), keep_blank_values=True))
    assert form == {"name": "n", "connection_type": "S3", "connection_configuration": json.dumps(vars(conf)),
                    "can_write": "True", **extra}
    assert (uuid, result.success) == ("5", True)


def test_update_connection_sends_no_type_and_needs_a_uuid(client, httpserver):
    httpserver.expect_request(API + "conn/connection/u1/", method="PUT").respond_with_json({})
    conf = S3ConnConf(conn_type=HLVConn.S3)
    assert client.update_connection("u1", "n", conf, None, can_write=False).success
    form = dict(parse_qsl(httpserver.log[0][0].get_data(as_text=True)))
    assert form == {"name": "n", "connection_configuration": json.dumps(vars(conf)), "can_write": "False"}
    with pytest.raises(AssertionError, match="conn_uuid must be provided to update"):
        client.update_connection("", "n", conf, None)
    assert len(httpserver.log) == 1


def test_connections_are_listed_with_the_region_and_prefix(client, httpserver):
    httpserver.expect_request(API + "conn/connection/", method="GET").respond_with_json([{"a": 1}, {"b": 2}])
    entries, result = client.get_connections()
    assert result.success and [e[1] for e in entries] == [{"a": 1}, {"b": 2}]
    assert all(call[1][1:] == (client.region, "Connections") for call in client.response_converter.calls)


def test_git_push_uploads_each_file_under_its_base_name(client, httpserver, tmp_path):
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    paths = [tmp_path / "a" / "x.py", tmp_path / "b" / "x.py", tmp_path / "a" / "e.py"]
    for path, content in zip(paths, [b"1", b"2", b""]):
        path.write_bytes(content)
    httpserver.expect_request(API + "git/push/", method="POST").respond_with_json({})
    assert client.push_files_to_git("gk", "dags", [str(p) for p in paths]).success
    request = httpserver.log[0][0]
    assert request.form.to_dict() == {"git_key": "gk", "push_folder": "dags"}
    files = request.files.items(multi=True)
    assert [(name, f.filename, f.read()) for name, f in files] == [("x.py", "x.py", b"1"), ("x.py", "x.py", b"2"),
                                                                   ("e.py", "e.py", b"")]


def test_git_push_with_a_missing_file_sends_nothing(client, httpserver, tmp_path):
    (tmp_path / "a.py").write_text("1")
    with pytest.raises(FileNotFoundError):
        client.push_files_to_git("gk", "dags", [str(tmp_path / "a.py"), str(tmp_path / "missing.py")])
    assert httpserver.log == []


FORM_CALLS = {
    "create": (lambda c: c.create_connection("n", S3ConnConf(conn_type=HLVConn.S3, aws_secret_access_key="SK"),
                                             None)[1], API + "conn/connection/"),
    "update": (lambda c: c.update_connection("u1", "n", S3ConnConf(conn_type=HLVConn.S3, aws_secret_access_key="SK"),
                                             None), API + "conn/connection/u1/"),
    "password": (lambda c: c.change_password("u@x.io", "old-SK", "new-SK"), API + "auth/change/"),
}


@pytest.mark.parametrize("call, status, verb, body_again", [
    ("create", 301, "GET", False),
    ("create", 302, "GET", False),
    ("create", 303, "GET", False),
    ("create", 307, "POST", True),
    ("create", 308, "POST", True),
    ("password", 303, "GET", False),
    ("password", 307, "POST", True),
    ("update", 301, "PUT", False),
    ("update", 302, "GET", False),
    ("update", 308, "PUT", True),
])
def test_a_redirected_form_goes_on_as_the_http_rules_say(client, httpserver, call, status, verb, body_again):
    """Only 307 and 308 send the form again; after 301, 302 and 303 the console's new address gets no body, so
    a form is submitted once."""
    from werkzeug import Response

    run, path = FORM_CALLS[call]
    httpserver.expect_request(path).respond_with_response(Response(status=status, headers={"Location": "/moved/"}))
    httpserver.expect_request("/moved/").respond_with_json({"uuid": 7})
    assert run(client).success
    (first, _), (moved, _) = httpserver.log
    assert (moved.method, moved.path) == (verb, "/moved/")
    assert "SK" in first.get_data(as_text=True)
    assert ("SK" in moved.get_data(as_text=True)) is body_again
    assert ("Content-Type" in moved.headers) is body_again
    assert (moved.headers.get("Content-Length", "0") != "0") is body_again
    assert moved.headers["Authorization"] == first.headers["Authorization"]


@pytest.mark.parametrize("status", [301, 302, 303, 307, 308])
@pytest.mark.parametrize("call", FORM_CALLS)
def test_a_form_follows_a_redirect_only_to_the_console_itself(client, httpserver, status, call):
    """To any other address than the console's own the form goes nowhere, and the call fails."""
    from pytest_httpserver import HTTPServer
    from werkzeug import Response

    run, path = FORM_CALLS[call]
    elsewhere = HTTPServer(host="127.0.0.1")
    elsewhere.start()
    try:
        elsewhere.expect_request("/moved/").respond_with_json({"uuid": 7})
        away = {"Location": elsewhere.url_for("/moved/")}
        httpserver.expect_request(path).respond_with_response(Response(status=status, headers=away))
        assert run(client).error
        assert elsewhere.log == [] and len(httpserver.log) == 1
    finally:
        elsewhere.stop()
