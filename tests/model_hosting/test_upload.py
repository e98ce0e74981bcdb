"""Model upload: the one multipart post with the bearer token, its retries and results."""
import logging

import pytest
import requests
from werkzeug import Response

from halvoracore.model_hosting import ModelHostClient

TOKEN = "upload-secret-token"


def parts_of(request):
    """(field name, file name, content) of each multipart part, in order."""
    boundary = request.content_type.split("boundary=")[1].encode()
    parts = []
    for chunk in request.get_data().split(b"--" + boundary)[1:-1]:
        head, _, body = chunk.strip(b"\r\n").partition(b"\r\n\r\n")
        fields = dict(f.split(b"=", 1) for f in head.split(b"; ")[1:])
        parts.append((fields[b"name"].strip(b'"').decode(), fields[b"filename"].split(b'"')[1].decode(), body))
    return parts


@pytest.fixture
def model_dir(tmp_path):
    def make(*names):
        for name in names:
            (tmp_path / name).write_bytes(f"content of {name}".encode())
        return str(tmp_path)
    return make


def upload(httpserver, model_dir, client=None, **overrides):
    args = dict(host_url=httpserver.url_for("").rstrip("/"), deployment_key="dk", token=TOKEN, prefix="p",
                model_id=7, model_name="m", version="2", model_dir=model_dir)
    args.update(overrides)
    return (client or ModelHostClient()).upload_model_files(**args)


def expect_post(httpserver, *statuses):
    for status in statuses:
        httpserver.expect_ordered_request("/p/m/v2/", method="POST", query_string="upload_model=true").respond_with_data(
            f"answer {status}", status=status)


@pytest.mark.parametrize("names, expected", [
    (["model.json", "model.zip", "model.pkl", "model.py"], [("model.json", None), ("model.zip", None)]),
    (["model.zip"], [("model.zip", None), ("model.json", b"{}")]),
    (["model.json", "model.pkl", "model.py"], [("model.json", None), ("model.pkl", None), ("model.py", None)]),
    (["model.pkl", "model.py"], [("model.pkl", None), ("model.py", None), ("model.json", b"{}")]),
    ([], [("model.json", b"{}")]),
])
def test_one_multipart_post_with_bearer_token(httpserver, sleeps, model_dir, names, expected):
    expect_post(httpserver, 200)
    address, result = upload(httpserver, model_dir(*names))
    assert result.status == "success"
    assert address == httpserver.url_for("/p/m/v2/?get_meta=true")
    [(request, _)] = httpserver.log
    assert request.headers["Authorization"] == "Bearer " + TOKEN
    assert "x-hlv-model-id" not in request.headers
    assert parts_of(request) == [(n, n, body or f"content of {n}".encode()) for n, body in expected]
    assert sleeps == []


@pytest.mark.parametrize("name, error", [("absent", "FileNotFoundError occurred: [Errno 2] No such file or directory"),
                                         ("model.py", "NotADirectoryError occurred: [Errno 20] Not a directory")])
def test_a_folder_that_is_not_there_is_an_error_and_sends_nothing(httpserver, sleeps, model_dir, name, error):
    path = f"{model_dir('model.py')}/{name}"
    address, result = upload(httpserver, path)
    assert address is None and result.msg.startswith("Error happened while trying to upload model files.")
    assert f"{error}: '{path}'" in result.details
    assert httpserver.log == []


@pytest.mark.parametrize("statuses, success, posts, waits", [
    ([404, 404, 200], True, 3, [2, 2]),
    ([404, 404, 404], False, 3, [2, 2, 2]),
    ([500], False, 1, []),
    ([401], False, 1, []),
])
def test_only_404_is_retried(httpserver, sleeps, model_dir, statuses, success, posts, waits):
    expect_post(httpserver, *statuses)
    address, result = upload(httpserver, model_dir("model.py"))
    assert len(httpserver.log) == posts
    assert sleeps == waits
    assert all(parts_of(r) == parts_of(httpserver.log[0][0]) for r, _ in httpserver.log)
    if success:
        assert result.status == "success" and address.endswith("/p/m/v2/?get_meta=true")
    else:
        assert (address, result.msg) == (None, "Error occurred while uploading model files.")
        assert result.details == f"Status : {statuses[-1]} Response : answer {statuses[-1]}"
        assert result.error_code is None


@pytest.mark.parametrize("model_dir_arg, text", [("", "model_dir must be provided"), (None, "model_dir must be provided")])
def test_missing_model_dir_makes_no_request(httpserver, model_dir_arg, text):
    address, result = upload(httpserver, model_dir_arg)
    assert address is None and result.msg.startswith("Error happened while trying to upload model files.")
    assert f"AssertionError occurred: {text}" in result.details
    assert httpserver.log == []


def test_connection_failure_is_not_retried(httpserver, sleeps, model_dir, monkeypatch):
    calls = []

    def refuse(*args, **kwargs):
        calls.append(args)
        raise requests.ConnectionError("refused")

    monkeypatch.setattr(requests, "post", refuse)
    address, result = upload(httpserver, model_dir("model.py"))
    assert (address, len(calls), sleeps) == (None, 1, [])
    assert result.msg.startswith("Error happened while trying to upload model files.")
    assert "ConnectionError occurred: refused" in result.details


def test_in_cluster_upload_sends_model_headers(httpserver, sleeps, model_dir, monkeypatch):
    client = ModelHostClient()
    resolved = client.model_host_url_resolver.resolve

    def in_cluster(**kwargs):
        info = resolved(**kwargs)
        info.in_cluster = True
        return info

    monkeypatch.setattr(client.model_host_url_resolver, "resolve", in_cluster)
    expect_post(httpserver, 200)
    address, result = upload(httpserver, model_dir("model.py"), client=client)
    headers = httpserver.log[0][0].headers
    assert (headers["Authorization"], headers["x-hlv-model-id"]) == ("Bearer " + TOKEN, "7")
    assert (headers["x-hlv-model-version"], headers["x-hlv-model-prefix"]) == ("2", "p")
    assert result.status == "success" and address.endswith("/?get_meta=true")


def test_token_never_logged(httpserver, sleeps, model_dir, halvora_caplog):
    expect_post(httpserver, 404, 500)
    with halvora_caplog.at_level(logging.DEBUG, logger="halvora.core"):
        upload(httpserver, model_dir("model.py"))
        upload(httpserver, None)
    assert "Model upload attempt : 2" in halvora_caplog.text
    assert TOKEN not in halvora_caplog.text


@pytest.mark.parametrize("args", [(None, 7, "p", "2"), (TOKEN, None, "p", "2"), (TOKEN, 7, None, "2"), (TOKEN, 7, "p", None)])
def test_in_cluster_headers_need_every_value(args):
    with pytest.raises(AssertionError):
        ModelHostClient._get_in_cluster_header_dict(*args)
