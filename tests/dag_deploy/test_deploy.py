"""Workflow deployment: the files of one folder pushed through the console's git push."""
import logging
import os
import time

import jwt
import pytest

from halvoracore.cloud_model import K8sRegion
from halvoracore.dag_deploy import WorkflowDeployMgr, WorkflowDeployMgrFactory
from halvoracore.k8s_console_api import K8sConsoleClient

API = "/console/api/"
SERVICES = [
    {"service_type": "AIRFLOW", "key": "wf1", "name": "flows", "git_key": "gk-1"},
    {"service_type": "AIRFLOW", "key": "wf2", "name": "no-git", "git_key": ""},
    {"service_type": "AIRFLOW", "key": "wf3", "name": "git-missing"},
]


@pytest.fixture
def console(httpserver, monkeypatch):
    """A console client signed on against the loopback console, which lists three workflow services."""
    from halvoracore.access_tokens import K8sTokenManager
    from halvoracore.k8s_console_api import K8sConsoleClientFactory

    monkeypatch.setattr(K8sTokenManager, "access_token_cache", {})
    token = jwt.encode({"exp": int(time.time()) + 3600}, "signing key of the loopback console, long enough",
                       algorithm="HS256")
    httpserver.expect_request(API + "externalservice/externalservices/", method="GET").respond_with_json(SERVICES)
    return K8sConsoleClientFactory.create(httpserver.url_for("/").rstrip("/"), refresh_token="refresh-secret",
                                          email="u@x.io", access_token=token)


@pytest.fixture
def dag_dir(tmp_path):
    folder = tmp_path / "dags"
    folder.mkdir()
    for name, body in [("dag.py", b"dag"), (".env", b"SECRET=1"), ("__init__.py", b""), ("_helper.py", b"h")]:
        (folder / name).write_bytes(body)
    (folder / "sub").mkdir()
    (folder / "sub" / "inner.py").write_bytes(b"inner")
    return folder


def pushes(httpserver):
    return [r for r, _ in httpserver.log if r.path == API + "git/push/"]


def test_pushes_the_eligible_files_in_listing_order(console, httpserver, dag_dir, halvora_caplog):
    halvora_caplog.set_level(logging.INFO, logger="halvora.core")
    httpserver.expect_request(API + "git/push/", method="POST").respond_with_json({})
    expected = [os.path.join(str(dag_dir), n) for n in os.listdir(dag_dir) if n in ("dag.py", "_helper.py")]
    result = WorkflowDeployMgrFactory.create_with_console_client(console).deploy_workflow(
        workflow_service_key="wf1", destination_dir_path="ana/sales", files_dir_path=str(dag_dir))
    assert result.success
    [request] = pushes(httpserver)
    assert request.form.to_dict() == {"git_key": "gk-1", "push_folder": "ana/sales"}
    sent = [(f.filename, f.read()) for _, f in request.files.items(multi=True)]
    assert sent == [(os.path.basename(p), (dag_dir / os.path.basename(p)).read_bytes()) for p in expected]
    assert f"Deploying files: {expected}" in halvora_caplog.messages
    assert "refresh-secret" not in halvora_caplog.text


def test_links_count_only_inside_the_folder(console, httpserver, tmp_path, halvora_caplog):
    secret = tmp_path / "id_rsa"
    secret.write_bytes(b"private key")
    dag_dir = tmp_path / "linked"
    dag_dir.mkdir()
    (dag_dir / "dag.py").write_bytes(b"dag")
    (dag_dir / "alias.py").symlink_to(dag_dir / "dag.py")
    (dag_dir / "key.py").symlink_to(secret)
    httpserver.expect_request(API + "git/push/", method="POST").respond_with_json({})
    assert WorkflowDeployMgr(console).deploy_workflow("wf1", "ana/d", str(dag_dir)).success
    sent = sorted((f.filename, f.read()) for _, f in pushes(httpserver)[0].files.items(multi=True))
    assert sent == [("alias.py", b"dag"), ("dag.py", b"dag")]
    assert "Skipping key.py: it links to a file outside the workflow folder." in halvora_caplog.messages


def test_empty_folder_still_pushes_and_the_console_decides(console, httpserver, tmp_path, halvora_caplog):
    halvora_caplog.set_level(logging.INFO, logger="halvora.core")
    httpserver.expect_request(API + "git/push/", method="POST").respond_with_json({"msg": "repo locked"}, status=409)
    result = WorkflowDeployMgr(console).deploy_workflow("wf1", "ana/d", str(tmp_path))
    assert result.error and result.msg.startswith("Could not push files to git")
    [request] = pushes(httpserver)
    assert list(request.files.items(multi=True)) == []
    assert "Deploying files: []" in halvora_caplog.messages


def test_unknown_service_returns_the_lookup_result_untouched(console, httpserver, tmp_path):
    result = WorkflowDeployMgr(console).deploy_workflow("nope", "ana/d", str(tmp_path / "missing"))
    assert result.error and result.msg == "Service with key : nope not found"
    assert pushes(httpserver) == []


@pytest.mark.parametrize("key, name", [("wf2", "no-git"), ("wf3", "git-missing")])
def test_service_without_git_key(console, httpserver, dag_dir, tmp_path, key, name):
    mgr = WorkflowDeployMgr(console)
    with pytest.raises(FileNotFoundError):
        mgr.deploy_workflow(key, "ana/d", str(tmp_path / "missing"))
    with pytest.raises(AssertionError) as err:
        mgr.deploy_workflow(key, "ana/d", str(dag_dir))
    assert str(err.value) == (f"Workflow: '{name}' does not have a git key to push.\n"
                              "Please contact your system administrator.")
    assert pushes(httpserver) == []


class RecordingClient:
    def __init__(self, service, result):
        self.service, self.result, self.pushed = service, result, []

    def get_workflow_service_by_key(self, service_key):
        from halvoracore.core_types import OPResult
        return self.service, OPResult(success=True)

    def push_files_to_git(self, **kwargs):
        self.pushed.append(kwargs)
        return self.result


def test_returns_the_push_result_object_itself(dag_dir):
    from halvoracore.console_records import WorkflowService

    answer = object()
    client = RecordingClient(WorkflowService("k", "flows", git_key="g"), answer)
    assert WorkflowDeployMgr(k8s_client=client).deploy_workflow("k", "u/d", str(dag_dir)) is answer
    assert client.pushed[0]["git_key"] == "g" and client.pushed[0]["push_folder_name"] == "u/d"


def test_factories_build_without_a_request(httpserver):
    mgr = WorkflowDeployMgrFactory.create(host_url="https://console.example.com", refresh_token="rt")
    assert isinstance(mgr.k8s_client, K8sConsoleClient)
    config = mgr.k8s_client.region.k8s_config
    assert (config.host_url, config.email, config.refresh_token) == ("https://console.example.com", "", "rt")
    region = K8sRegion(config)
    assert WorkflowDeployMgrFactory.create_with_region(region).k8s_client.region is region
    with pytest.raises(AssertionError):
        WorkflowDeployMgrFactory.create_with_region(object())
    assert httpserver.log == []
