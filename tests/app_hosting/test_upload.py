"""App upload: the readiness wait, the one multipart post with the bearer token, retries and results."""
import logging
import os
import re

import pytest
import requests

from halvoracore.app_hosting import AppHostClient, AppHostUrlInfo
from tests.model_hosting.test_upload import parts_of

TOKEN = "app-upload-secret"
UPLOAD = dict(method="POST", query_string="hlv_sys_task=upload&hlv_sys_params=4")
PING = dict(method="GET", query_string="hlv_sys_task=ping")


class Clock:
    """A clock replaced: each reading moves on by `step` seconds."""

    def __init__(self, step):
        self.now, self.step = 1000.0, step

    def __call__(self):
        self.now += self.step
        return self.now


@pytest.fixture
def clock(monkeypatch):
    c = Clock(1.0)
    monkeypatch.setattr("time.monotonic", c)
    return c


@pytest.fixture
def app_dir(tmp_path):
    (tmp_path / "app.py").write_bytes(b"print('app')")
    (tmp_path / ".env").write_bytes(b"SECRET=1")
    (tmp_path / "pages").mkdir()
    (tmp_path / "pages" / "home.py").write_bytes(b"home")
    (tmp_path / ".git").mkdir()
    (tmp_path / ".git" / "config").write_bytes(b"git")
    return str(tmp_path)


def upload(httpserver, app_dir, **overrides):
    args = dict(host_url=httpserver.url_for("").rstrip("/"), token=TOKEN, prefix="p", app_id=9, app_name="a",
                version="4", app_dir=app_dir)
    args.update(overrides)
    return AppHostClient().upload_app_files(**args)


def expect(httpserver, spec, *statuses):
    for status in statuses:
        httpserver.expect_ordered_request("/p/a/api/v4/", **spec).respond_with_data(f"answer {status}", status=status)


def requests_of(httpserver, method):
    return [r for r, _ in httpserver.log if r.method == method]


def test_ready_deployment_gets_one_post_with_every_visible_file(httpserver, sleeps, clock, app_dir, halvora_caplog):
    expect(httpserver, PING, 200)
    expect(httpserver, UPLOAD, 200)
    with halvora_caplog.at_level(logging.DEBUG, logger="halvora.core"):
        info, result = upload(httpserver, app_dir)
    assert isinstance(info, AppHostUrlInfo) and result.status == "success"
    assert info.ui_url == httpserver.url_for("/p/a/v4/")
    [ping] = requests_of(httpserver, "GET")
    [post] = requests_of(httpserver, "POST")
    assert "Authorization" not in ping.headers
    assert post.headers["Authorization"] == "Bearer " + TOKEN
    assert sorted(parts_of(post)) == [("app.py", "app.py", b"print('app')"), ("pages/home.py", "pages/home.py", b"home")]
    assert sleeps == [5]
    assert "App Deployment is not ready yet, waiting until it is ready." not in halvora_caplog.text
    assert TOKEN not in halvora_caplog.text


def test_waiting_and_progress_messages(httpserver, sleeps, clock, tmp_path, halvora_caplog):
    expect(httpserver, PING, *[503] * 12, 200)
    expect(httpserver, UPLOAD, 200)
    with halvora_caplog.at_level(logging.DEBUG, logger="halvora.core"):
        _, result = upload(httpserver, str(tmp_path))
    assert result.status == "success"
    assert sleeps == [5] + [2] * 12
    messages = [r.getMessage() for r in halvora_caplog.records if r.name == "halvora.core"]
    assert messages.count("App Deployment is not ready yet, waiting until it is ready.") == 1
    progress = [m for m in messages if m.startswith("App deployment version did not get ready in ")]
    assert len(progress) == 1
    assert re.fullmatch(r"App deployment version did not get ready in \d+ seconds\. Status 503: answer 503\.\n"
                        r"Will timeout in 10 minutes\.", progress[0])
    assert len([m for m in messages if m.startswith("Ping failed: 503 - answer 503 to ")]) == 12
    assert requests_of(httpserver, "POST")[0].get_data() == b""


def test_pings_that_raise_end_in_the_time_limit(httpserver, sleeps, monkeypatch, app_dir):
    monkeypatch.setattr("time.monotonic", Clock(100.0))
    pings = []

    def refuse(url, **kwargs):
        pings.append(kwargs["timeout"])
        raise requests.ConnectionError("refused")

    monkeypatch.setattr(requests, "get", refuse)
    info, result = upload(httpserver, app_dir)
    assert info is None and result.msg.startswith("Error happened while trying to upload app files.")
    assert "ConnectionError occurred: Timeout: App host (" in result.details
    assert set(pings) == {3} and 2 <= len(pings) <= 7
    assert sleeps == [5] + [2] * len(pings)
    assert httpserver.log == []


def test_a_step_of_the_wall_clock_does_not_end_the_wait(httpserver, sleeps, clock, monkeypatch, app_dir):
    monkeypatch.setattr("time.time", Clock(3600.0))
    expect(httpserver, PING, 503, 503, 200)
    expect(httpserver, UPLOAD, 200)
    info, result = upload(httpserver, app_dir)
    assert result.status == "success" and len(requests_of(httpserver, "GET")) == 3


@pytest.mark.parametrize("statuses, success, waits", [
    ([404, 404, 200], True, [2, 2]),
    ([404, 404, 404], False, [2, 2, 2]),
    ([500], False, []),
    ([401], False, []),
])
def test_only_404_is_retried(httpserver, sleeps, clock, app_dir, statuses, success, waits):
    expect(httpserver, PING, 200)
    expect(httpserver, UPLOAD, *statuses)
    info, result = upload(httpserver, app_dir)
    assert len(requests_of(httpserver, "POST")) == len(statuses)
    assert sleeps == [5] + waits
    if success:
        assert result.status == "success" and info is not None
    else:
        assert (info, result.msg) == (None, "Error occurred while uploading app files.")
        assert result.details == f"Status: {statuses[-1]} Response: answer {statuses[-1]}"
        assert result.error_code is None


def test_none_token_fails_before_any_ping(httpserver, sleeps, app_dir):
    info, result = upload(httpserver, app_dir, token=None)
    assert info is None and result.msg.startswith("Error happened while trying to upload app files.")
    assert (sleeps, httpserver.log) == ([], [])


def test_interruption_during_the_wait(httpserver, sleeps, clock, app_dir, monkeypatch):
    def interrupt(url, **kwargs):
        raise KeyboardInterrupt

    monkeypatch.setattr(requests, "get", interrupt)
    info, result = upload(httpserver, app_dir)
    assert (info, result.msg, result.details) == (None, "Interruption requested, stopping.", None)


@pytest.mark.parametrize("bad, error", [
    ("", "AssertionError occurred: app_dir must be provided"),
    ("broken-link", "FileNotFoundError occurred: [Errno 2] No such file or directory"),
    ("absent/", "FileNotFoundError occurred: [Errno 2] No such file or directory"),
    ("app.py/", "NotADirectoryError occurred: [Errno 20] Not a directory"),
])
def test_folder_failures_after_ready_post_nothing(httpserver, sleeps, clock, app_dir, bad, error):
    if bad == "broken-link":
        os.symlink(os.path.join(app_dir, "gone"), os.path.join(app_dir, bad))
    folder = os.path.join(app_dir, bad.rstrip("/")) if bad.endswith("/") else app_dir if bad else ""
    expect(httpserver, PING, 200)
    info, result = upload(httpserver, folder)
    assert info is None and result.msg.startswith("Error happened while trying to upload app files.")
    assert error in result.details
    assert requests_of(httpserver, "POST") == []


def test_links_to_targets_outside_the_folder_are_skipped(tmp_path, halvora_caplog):
    app = tmp_path / "app"
    (app / "pages").mkdir(parents=True)
    (app / "app.py").write_bytes(b"app")
    (tmp_path / "id_rsa").write_bytes(b"private key")
    os.symlink(tmp_path / "id_rsa", app / "pages" / "key.py")
    os.symlink("../app.py", app / "pages" / "again.py")
    os.symlink(tmp_path / "absent", app / "gone.py")
    files = AppHostClient()._create_uploading_files_dict(str(app))
    assert sorted(files) == ["app.py", "pages/again.py"]
    warnings = sorted(r.getMessage() for r in halvora_caplog.records if r.levelno == logging.WARNING)
    assert warnings == ["Skipping link outside app folder: gone.py", "Skipping link outside app folder: pages/key.py"]


def test_file_set_is_keyed_by_relative_path(app_dir):
    files = AppHostClient()._create_uploading_files_dict(app_dir)
    assert files == {"app.py": os.path.join(app_dir, "app.py"), "pages/home.py": os.path.join(app_dir, "pages", "home.py")}

