"""Model, app and workflow deployment through the loopback console and hosts; API session tokens."""
import time

import pytest

from tests.fakes.console_regions import service_record
from tests.fakes.stand_ins import for_this_thread
from tests.region_hub.conftest import add_on_services

PREFIX = {"key": "pk-1", "prefix": "sales"}


@pytest.fixture
def model_dir(tmp_path):
    folder = tmp_path / "model"
    folder.mkdir()
    (folder / "model.pkl").write_bytes(b"pickled")
    return folder


@pytest.fixture
def hosting(area):
    area.model_prefixes = [PREFIX]
    area.app_prefixes = [PREFIX]
    area.model_deployments = [{"key": "dk", "name": "small"}]
    area.app_deployments = [{"key": "ak", "name": "app"}]
    return area


def test_model_is_created_versioned_uploaded_and_published(region, hosting, hosts, model_dir, console,
                                                           halvora_caplog, monkeypatch):
    halvora_caplog.set_level("INFO", logger="halvora.core.sdk")
    monkeypatch.chdir(model_dir)
    region.deploy_model("dk", "sales", "churn")
    region.deploy_model("dk", "sales", "churn", str(model_dir))
    assert [m["name"] for m in hosting.models] == ["churn"]
    versions = hosting.versions["model"]
    assert [(v["version"], v["published"]) for v in versions] == [("1", True), ("2", True)]
    assert [u["path"] for u in hosts.model_uploads] == ["/sales/churn/v1/", "/sales/churn/v2/"]
    (kind, model_id, upload, token), _ = hosting.upload_tokens
    assert (model_id, upload) == (str(hosting.models[0]["id"]), "True")
    assert hosts.model_uploads[0]["bearer"] == token and hosts.model_uploads[0]["files"]["model.pkl"] == b"pickled"
    assert f"Model metadata URL: {console.url}/sales/churn/v2/?get_meta=true" in halvora_caplog.messages
    assert token not in halvora_caplog.text


def test_model_deployment_failures(region, hosting, hosts, model_dir, console):
    with pytest.raises(SystemError, match="^Could not upload model files \nModelPrefix not found with prefix : other$"):
        region.deploy_model("dk", "other", "churn", str(model_dir))
    with pytest.raises(SystemError, match="^Could not create model version for model upload. \nCould not create"):
        region.deploy_model("unknown-deployment", "sales", "churn", str(model_dir))
    hosting.refuse["/console/api/modelhost/model-auth/"] = (403, {"detail": "no"})
    with pytest.raises(SystemError, match="^Could not get token for model upload. \n"):
        region.deploy_model("dk", "sales", "churn", str(model_dir))
    assert not any(v["published"] for v in hosting.versions["model"]) and hosts.model_uploads == []


def test_app_deployment_returns_its_two_addresses(region, hosting, hosts, tmp_path, console, halvora_caplog,
                                                 monkeypatch):
    halvora_caplog.set_level("INFO", logger="halvora.core.sdk")
    monkeypatch.setattr("time.sleep", for_this_thread(lambda seconds: None, time.sleep))  # the app host's wait before its first ping
    (tmp_path / "app.py").write_text("print('hi')")
    ui, api = region.deploy_app("ak", "sales", "board", str(tmp_path), visible_name="Board")
    assert ui == f"{console.url}/sales/board/v1/" and api == f"{console.url}/sales/board/api/v1/"
    assert hosting.apps[0]["visible_name"] == "Board" and hosting.versions["app"][0]["published"]
    assert "Creating sales/board/v1/ (app id: %d)" % hosting.apps[0]["id"] in halvora_caplog.messages
    assert list(hosts.app_uploads[0]["files"]) == ["app.py"]
    region.deploy_app("ak", "sales", "board", str(tmp_path))
    assert len(hosting.apps) == 1 and len(hosting.versions["app"]) == 2


@pytest.mark.parametrize("args, text", [
    (("ak", "sales", "board", None), "No app_dir provided"),
    (("", "sales", "board", ""), "No app_dir provided"),
    (("", "sales", "board", "/tmp"), "deployment_setting_key not provided"),
])
def test_app_arguments_are_checked_before_any_request(region, console, args, text):
    with pytest.raises(AssertionError, match=text):
        region.deploy_app(*args)
    assert console.requests == []


def test_app_prefix_missing(region, hosting, tmp_path):
    with pytest.raises(SystemError, match="^Could not upload app files \nAppPrefix not found with prefix: x$"):
        region.deploy_app("ak", "x", "board", str(tmp_path))


@pytest.fixture
def workflow_dir(tmp_path):
    (tmp_path / "dag.py").write_text("dag")
    (tmp_path / ".hidden").write_text("no")
    (tmp_path / "__init__.py").write_text("no")
    (tmp_path / "sub").mkdir()
    return tmp_path


def test_workflow_files_pushed_under_user_and_key(region, area, console, workflow_dir, halvora_caplog, monkeypatch):
    halvora_caplog.set_level("INFO", logger="halvora.core.sdk")
    add_on_services(console, service_record("flows", "Flows", git_key="git-1"))
    monkeypatch.chdir(workflow_dir)
    region.deploy_workflow("flows", "daily_sales", "", "extra", x=1)
    (push,) = area.pushes
    assert (push["git_key"], push["push_folder"], list(push["files"])) == ("git-1", "ana/daily_sales", ["dag.py"])
    assert halvora_caplog.messages[-1] == "Deploy workflow files finished."


def test_unknown_workflow_service(region, area, workflow_dir):
    with pytest.raises(SystemError, match="^Could not deploy workflow files. \nService with key : nope not found$"):
        region.deploy_workflow("nope", "daily", str(workflow_dir))


@pytest.mark.parametrize("dag_key", ["", "..", ".", "a/b", "..\\up", None])
def test_workflow_key_that_is_not_one_folder_is_refused(region, console, dag_key):
    with pytest.raises(AssertionError, match="dag_key"):
        region.deploy_workflow("flows", dag_key, "/tmp")
    assert console.requests == []


def test_workflow_needs_a_refresh_token(region, console):
    region.refresh_token = None
    with pytest.raises(AssertionError, match="^Could not get Refresh token$"):
        region.deploy_workflow("flows", "daily", "/tmp")


def test_model_session_token_by_metadata(region, hosts, area, console, halvora_caplog):
    hosts.model_ids["sales/churn"] = 42
    token = region.get_model_api_session_token(console.url + "/sales/churn/v1/", for_upload=True)
    assert hosts.meta_bearers == [region.refresh_token]
    assert area.upload_tokens[-1] == ("model", "42", "True", token)
    assert token not in halvora_caplog.text and region.refresh_token not in halvora_caplog.text


@pytest.mark.parametrize("address", ["http://elsewhere.example.com/sales/churn/v1/",
                                     "https://127.0.0.1:{port}/sales/churn/", "http://127.0.0.1:1/sales/churn/"])
def test_refresh_token_goes_only_to_the_regions_origin(region, hosts, console, address):
    port = console.url.rsplit(":", 1)[1]
    with pytest.raises(ValueError, match="not on this region's host"):
        region.get_model_api_session_token(address.format(port=port))
    assert hosts.meta_bearers == []


def test_model_without_id_and_refused_token(region, hosts, area, console, halvora_caplog):
    with pytest.raises(ValueError, match="^Could not locate model id to get api access token"):
        region.get_model_api_session_token(console.url + "/sales/unknown/")
    hosts.model_ids["sales/churn"] = 42
    area.refuse["/console/api/modelhost/model-auth/"] = (403, {"detail": "no"})
    assert region.get_model_api_session_token(console.url + "/sales/churn/") is None
    assert any(m.startswith("Could not get model api session token.\n") for m in halvora_caplog.messages)
    region.refresh_token = ""
    with pytest.raises(AssertionError, match="^Could not get refresh token$"):
        region.get_model_api_session_token(console.url + "/sales/churn/")


def test_app_session_token(region, hosts, area, console):
    assert region.get_app_api_session_token(app_id=7) == area.upload_tokens[-1][3]
    assert area.upload_tokens[-1][:3] == ("app", "7", "False")
    hosts.app_ids["sales/board"] = "9"
    region.get_app_api_session_token(api_url=console.url + "/sales/board/api/v1/")
    assert area.upload_tokens[-1][1] == "9"
    with pytest.raises(AssertionError, match="^One of app_id or api_url must be provided$"):
        region.get_app_api_session_token()
    with pytest.raises(AssertionError, match="^Could not locate app_id$"):
        region.get_app_api_session_token(api_url="")
    with pytest.raises(ConnectionError, match="^Could not locate app meta information: "):
        region.get_app_api_session_token(api_url=console.url + "/sales/none/api/v1/")
    area.refuse["/console/api/apphost/app-auth/"] = (403, {"detail": "no"})
    with pytest.raises(ConnectionError, match="^Could not get token: "):
        region.get_app_api_session_token(app_id=7)
