"""A worker that cuts its reply, says nothing, or sends more than it may."""
import os
import re
import time
import tracemalloc

import lz4.frame
import pytest
import websocket

from fakes.worker_wire import HANDLERS, NO_BODY, frame, result_footer
from halvoracore.wire_messages import DownloadFilesRequest, GetSystemStatRequest

CLOSED = "The worker closed the connection (status {}) before its reply ended"
BROKE_OFF = "The worker's stream broke off: a message without body before its stop message"


@pytest.fixture
def parts(worker):
    """A worker file of three parts."""
    worker.chunk_size = 1000
    worker.files["/d/a.bin"] = (os.urandom(3000), 1700000000.0)
    return "/d/a.bin"


@pytest.fixture
def limits(monkeypatch, client):
    """Sets the message and expansion limits, in MiB."""
    def set_limits(message=2048, expanded=4096):
        settings = type(client.core_settings)
        monkeypatch.setattr(settings, "network__max_message_mb", property(lambda s: message))
        monkeypatch.setattr(settings, "network__max_expanded_mb", property(lambda s: expanded))
    return set_limits


@pytest.mark.parametrize("after, code, error, text", [
    (0, 1000, websocket.WebSocketConnectionClosedException, CLOSED.format(1000)),
    (2, 1000, websocket.WebSocketConnectionClosedException, CLOSED.format(1000)),
    (2, 1001, websocket.WebSocketConnectionClosedException, CLOSED.format(1001)),
    (3, 4000, websocket.WebSocketConnectionClosedException, CLOSED.format(4000)),
    (0, None, SystemError, BROKE_OFF),
    (2, None, SystemError, BROKE_OFF),
])
def test_cut_download_stream_raises(client, worker, parts, tmp_path, after, code, error, text):
    worker.cut("DownloadFiles", after, code)
    with pytest.raises(error, match=f"^{re.escape(text)}$"):
        client.api_download_files([parts], str(tmp_path), skip_unmodified_files=False)


def test_worker_error_inside_stream_is_reported(client, worker, parts, tmp_path):
    # The download asks for the listing first; the stream that follows fails midway.
    listing = HANDLERS["GetFileStatus"](worker, {"node_path_list": [parts]})
    worker.script.extend([listing, [frame(b"x" * 10, {"NODE_PATH": parts}),
                                    frame(NO_BODY, result_footer("error", "disk gone"))]])
    with pytest.raises(SystemError, match="^Cloud not download files. disk gone$"):
        client.api_download_files([parts], str(tmp_path), skip_unmodified_files=False)
    assert not os.listdir(tmp_path / "d")


@pytest.mark.parametrize("code, msg", [
    (1000, CLOSED.format(1000)),
    (4001, CLOSED.format(4001)),
    (None, "The worker sent an empty message in place of its reply"),
])
def test_cut_reply_is_an_error_result(client, worker, code, msg):
    worker.cut("GetSystemStat", 0, code)
    response = client.api_get_response(GetSystemStatRequest())
    assert response.op_result.error
    assert response.op_result.msg == "Could not run GetSystemStat API to get response. Error: " + msg
    text, result = client.api_get_str(GetSystemStatRequest())
    assert text is None and result.error


def test_silent_worker_meets_the_time_limit(client, worker):
    client.client_timeout_sec = 1
    worker.silence("GetSystemStat")
    started = time.monotonic()
    result = client.api_get_op_result(GetSystemStatRequest())
    assert time.monotonic() - started < 5
    assert result.msg == "Could not run GetSystemStat API (WebSocketTimeoutException)"


def bomb(size, store_size):
    return lz4.frame.compress(b"\0" * size, store_size=store_size) + b'<)(>{"COMPRESSION": "lz4"}<)(>'


@pytest.mark.parametrize("store_size", [True, False])
def test_lz4_bomb_stops_at_the_limit_before_expanding(client, worker, limits, store_size):
    limits(expanded=1)
    worker.script.append([bomb(256 * 1024 * 1024, store_size)])
    tracemalloc.start()
    try:
        text, result = client.api_get_str(GetSystemStatRequest())
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert text is None and peak < 8 * 1024 * 1024
    assert result.msg.endswith("Error: The worker's message expands to more than the limit of 1048576 bytes "
                               "(setting max_expanded_mb of [network] in core.conf)")
    worker.script.append([bomb(1024 * 1024, store_size)])
    text, result = client.api_get_str(GetSystemStatRequest())
    assert result.success and text == b"\0" * 1024 * 1024


def test_message_over_the_size_limit_is_refused(client, worker, limits):
    limits(message=1)
    worker.script.append([b"x" * (1024 * 1024 + 1)])
    text, result = client.api_get_str(GetSystemStatRequest(), auto_shutdown=False)
    assert result.msg.endswith("Error: The worker's message is larger than the limit of 1048576 bytes "
                               "(setting max_message_mb of [network] in core.conf)")
    assert not client.webs.connected  # the rest of it was never read: the connection is dropped
    worker.script.append([b"x" * (1024 * 1024)])
    assert client.api_get_str(GetSystemStatRequest())[0] == b"x" * (1024 * 1024)


def test_text_that_is_not_utf8_is_a_clear_error(client, worker):
    worker.script.append([frame(b"caf\xe9" * 5000, {"IS_STR_BEFORE_COMPRESSION": True})])
    text, result = client.api_get_str(GetSystemStatRequest())
    assert text is None and "Details: UnicodeDecodeError: 'utf-8' codec can't decode byte 0xe9" in result.msgs


def test_fragmented_and_non_ascii_replies(client, worker):
    worker.script.append([["caf", "é ", frame("ü", result_footer("warning", "w"))]])
    body, _, result = client._api_primitive(GetSystemStatRequest())
    assert (body, result.status) == ("café ü", "warning")


def test_binary_parts_handed_to_any_handler_stay_its_own(client, worker):
    kept = []
    worker.script.append([frame(b"a" * 20000, {}), frame(b"b" * 20000, {}),
                          frame(NO_BODY, result_footer(STOP_MULTI_PART_NODE_TO_APP=True))])
    client.multi_part_node_to_app_receive_handler = lambda body, *_: kept.append(body)
    assert client.api_start_multipart_node_to_app(DownloadFilesRequest()).success
    assert kept == [b"a" * 20000, b"b" * 20000] and all(type(k) is bytes for k in kept)
