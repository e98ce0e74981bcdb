"""The `apps` namespace: deployment and tokens through the current region, the entry file, a test run."""
import os
import sys
import threading
import time

import pytest
import requests

from halvoracore import app_pages
from halvoracore.app_pages import apps
from halvoracore.util import LocalProcessHelper
from tests.fakes.stand_ins import set_neighbour


class Region:
    def __init__(self, token="app-token"):
        self.calls, self.token = [], token

    def deploy_app(self, **kw):
        self.calls.append(("deploy_app", kw))
        return ("https://ui", "https://api")

    def get_app_api_session_token(self, **kw):
        self.calls.append(("token", kw))
        return self.token


@pytest.fixture
def region(monkeypatch):
    current = Region()
    set_neighbour(monkeypatch, "halvoracore.region_hub", "regions",
                  type("regions", (), {"current_region": staticmethod(lambda: current)}))
    return current


def test_refuses_instances():
    with pytest.raises(SystemError, match=r"^apps class cannot be instantiated\. Please call methods directly, "
                                          r"e\.g\. apps\.some_method\(\)$"):
        apps()


def test_deploy_and_token(region, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert apps.deploy("dk", "pre", "sales", None, None, None, None, "extra", more=1) == ("https://ui", "https://api")
    assert region.calls[0] == ("deploy_app", {"deployment_setting_key": "dk", "prefix": "pre", "app_name": "sales",
                                              "app_dir": str(tmp_path), "visible_name": None, "description": None,
                                              "icon": None})
    apps.deploy("dk", "pre", "sales", app_dir="")
    assert region.calls[1][1]["app_dir"] == ""
    assert apps.get_session_token(app_id=3) == "app-token"
    assert region.calls[2] == ("token", {"api_url": None, "app_id": 3, "for_upload": False})
    region.token = ""
    with pytest.raises(AssertionError, match="^Could not get token$"):
        apps.get_session_token("https://h/apps/sales/api/v1/")


def test_without_a_region(monkeypatch):
    set_neighbour(monkeypatch, "halvoracore.region_hub", "regions",
                  type("regions", (), {"current_region": staticmethod(lambda: None)}))
    for call in (lambda: apps.deploy("dk", "p", "a"), lambda: apps.get_session_token(app_id=1)):
        with pytest.raises(ConnectionError, match="^Could not connect to current region$"):
            call()


@pytest.mark.parametrize("files, result", [
    (["main.py"], "{dir}/main.py"), (["Home.py", "util.py"], "Home.py"), (["a.py", "b.py", "Home.py"], "Home.py"),
    (["a.py", "b.py"], "More than one"), (["a.py", "b.py", "home.py"], "More than one"),
    (["README.md"], "No Python files"), (["x.py/"], "{dir}/x.py"), (["pages/p.py", "app.py"], "{dir}/app.py"),
])
def test_entry_file(tmp_path, files, result):
    for name in files:
        target = tmp_path / name
        if name.endswith("/"):
            target.mkdir()
            continue
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text("")
    if result[0].isupper() and not result.startswith("Home"):
        with pytest.raises(ValueError, match="^" + result):
            apps._find_first_py(str(tmp_path))
    else:
        assert apps._find_first_py(directory=str(tmp_path)) == result.format(dir=tmp_path)


def test_refused_test_runs(tmp_path, monkeypatch):
    with pytest.raises(OSError, match="^Test App functionality can only run on a Halvora AI Worker"):
        apps.test_app(str(tmp_path / "missing"))
    monkeypatch.setenv("K8S_WORKER_NODE_INSTANCE_ID", "i-1")
    monkeypatch.setattr(app_pages, "GENAI_PYTHON", "/no/genai/python3")
    with pytest.raises(OSError, match=r"GenAI python virtual environment \(/no/genai/python3\) is missing$"):
        apps.test_app(str(tmp_path))


@pytest.fixture
def worker_app(tmp_path, monkeypatch):
    """A small app in a folder with a blank in its name, on a 'worker' whose GenAI interpreter is this venv's."""
    folder = tmp_path / "my app"
    folder.mkdir()
    (folder / "Home.py").write_text("import streamlit as st\nst.write('hello from the test app')\n")
    (folder / "util.py").write_text("")
    monkeypatch.setenv("K8S_WORKER_NODE_INSTANCE_ID", "i-1")
    monkeypatch.setattr(app_pages, "GENAI_PYTHON", sys.executable)
    monkeypatch.setattr(app_pages, "TEST_APP_ADDRESS", "127.0.0.1")
    if LocalProcessHelper.test_local_http_connection(8501):
        pytest.skip("port 8501 is taken on this machine")
    return folder


def wait_for_app(timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if LocalProcessHelper.test_local_http_connection(8501):
            return True
        time.sleep(0.2)
    return False


def test_a_real_streamlit_test_run(worker_app, halvora_caplog, monkeypatch):
    halvora_caplog.set_level("DEBUG", logger="halvora.core.apps")
    run = threading.Thread(target=apps.test_app, args=(str(worker_app),), daemon=True)
    run.start()
    try:
        assert wait_for_app()
        assert requests.get("http://127.0.0.1:8501/", timeout=5).status_code == 200
        with pytest.raises(RuntimeError, match="^Test app is already running"):
            apps.test_app(str(worker_app), kill_existing_app=False)
    finally:
        LocalProcessHelper.kill_apps_run_with_command(f"{sys.executable} -m streamlit run")
        run.join(20)
    assert not run.is_alive()
    messages = [r.getMessage() for r in halvora_caplog.records]
    assert messages[0].startswith("Starting app: Home.py\nTo view the UI:")
    assert messages[-1] == "Test app stopped."


def test_an_interrupt_ends_the_server_group(worker_app, halvora_caplog, monkeypatch):
    import subprocess

    halvora_caplog.set_level("DEBUG", logger="halvora.core.apps")
    real_wait = subprocess.Popen.wait
    state = {}

    def interrupted_wait(proc, timeout=None):
        if "proc" not in state:
            state["proc"] = proc
            assert wait_for_app()
            raise KeyboardInterrupt()
        return real_wait(proc, timeout)

    monkeypatch.setattr(subprocess.Popen, "wait", interrupted_wait)
    assert apps.test_app(str(worker_app)) is None
    assert state["proc"].poll() is not None and not LocalProcessHelper.test_local_http_connection(8501)
    messages = [r.getMessage() for r in halvora_caplog.records]
    assert "Interrupt received, stopping the test app." in messages and messages[-1] == "Test app stopped."
