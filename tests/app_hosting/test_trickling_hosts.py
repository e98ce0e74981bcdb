"""Hosts that trickle their answers, a byte at a time and never three seconds without one: every wait on them ends
within its time limit for the whole answer, not of each read."""
import time

import pytest
from werkzeug import Response

from halvoracore.core_types import CoreDef
from halvoracore.model_hosting import ModelHostClient
from tests.app_hosting.test_upload import PING, UPLOAD, Clock, expect, requests_of
from tests.app_hosting.test_upload import upload as upload_app
from tests.model_hosting.test_upload import upload as upload_model

pytestmark = pytest.mark.timeout(60)


class Trickle:
    """An answer of `status` whose body comes a byte every 0.1 s, for far longer than any limit of the test."""

    def __init__(self, status):
        self.status, self.sent = status, 0

    def body(self):
        for _ in range(300):
            self.sent += 1
            yield b"."
            time.sleep(0.1)

    def __call__(self, request):
        return Response(self.body(), status=self.status)


def test_a_trickled_ping_answer_is_not_ready_once_the_wait_limit_passes(httpserver, sleeps, tmp_path, monkeypatch):
    monkeypatch.setattr(CoreDef, "APP_UPLOAD_MAX_WAIT_FOR_READY_MIN", 0.02)  # 1.2 seconds
    trickle = Trickle(503)
    httpserver.expect_request("/p/a/api/v4/", **PING).respond_with_handler(trickle)
    info, result = upload_app(httpserver, str(tmp_path))
    assert info is None and "ConnectionError occurred: Timeout: App host (" in result.details
    assert 1 <= len(requests_of(httpserver, "GET")) <= 2 and requests_of(httpserver, "POST") == []
    assert trickle.sent < 150


def model_upload(httpserver, folder):
    httpserver.expect_request("/p/m/v2/", method="POST").respond_with_handler(trickle := Trickle(200))
    _, result = upload_model(httpserver, folder)
    assert result.msg.startswith("Error happened while trying to upload model files.")
    return result, trickle


def app_upload(httpserver, folder):
    expect(httpserver, PING, 200)
    httpserver.expect_request("/p/a/api/v4/", **UPLOAD).respond_with_handler(trickle := Trickle(200))
    _, result = upload_app(httpserver, folder)
    assert result.msg.startswith("Error happened while trying to upload app files.")
    return result, trickle


# The clock moves 10 s at each reading: the 60-second limit of a post's whole answer passes within a few bytes.
@pytest.mark.parametrize("road", [model_upload, app_upload])
def test_a_trickled_upload_answer_fails_the_upload_within_its_limit(httpserver, sleeps, tmp_path, monkeypatch, road):
    (tmp_path / "model.py").write_bytes(b"x")
    monkeypatch.setattr("time.monotonic", Clock(10.0))
    result, trickle = road(httpserver, str(tmp_path))
    assert f"TimeoutError occurred: The answer of {httpserver.url_for('/').rstrip('/')}/" in result.details
    assert "did not end within its time limit" in result.details
    assert trickle.sent < 50 and len(requests_of(httpserver, "POST")) == 1


def test_a_trickled_metadata_answer_is_a_time_out_for_the_caller(httpserver, monkeypatch):
    monkeypatch.setattr("time.monotonic", Clock(1.0))
    httpserver.expect_request("/api/").respond_with_handler(trickle := Trickle(200))
    with pytest.raises(TimeoutError, match="did not end within its time limit"):
        ModelHostClient().get_model_config(host_url="http://unused", token="t", model_api_url=httpserver.url_for("/api/"))
    assert trickle.sent < 50
