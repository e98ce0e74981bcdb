"""Ping, logs, the worker-to-app stream and file transfers through the
worker API manager, against the loopback worker."""
import base64
import binascii

import pytest

from fakes.worker_wire import NO_BODY, frame, free_port, response_json, result_footer, unframe
from halvoracore.node_api import APIManager
from halvoracore.node_socket import WebSocketClient
from halvoracore.wire_messages import DownloadFilesRequest

from .conftest import make_node

NO_TARGET = "If no node_socket is provided Worker and process_id must be provided"
NO_WORKER = "If no node_socket is provided Worker must be provided"


def test_ping_answers_elapsed_seconds_and_a_fresh_success(api, worker, node):
    worker.script.append([frame(NO_BODY, result_footer("success", "pong"))])
    seconds, result = api.ping(node=node, process_id=0)
    assert isinstance(seconds, float) and 0 < seconds < 5
    assert result.success and result.msg is None


def test_ping_unreachable_worker(api, region, monkeypatch):
    from halvoracore.core_types import CoreDef
    from halvoracore.wire_protocol import SysCmd

    monkeypatch.setattr(CoreDef, "RETRY_AFTER_CONNECTION_REFUSED", 0)
    port = free_port()
    monkeypatch.setattr(SysCmd, "INTERNAL_PORT_RANGE_BEGIN", port)
    seconds, result = api.ping(node=make_node(region, port), process_id=0)
    assert seconds is None and result.error and result.msg == "Could not run Ping API (ConnectionRefusedError)"


def test_ping_needs_a_target(api):
    with pytest.raises(AssertionError, match=f"^{NO_TARGET}$"):
        api.ping()


def test_view_logs(api, worker, node):
    assert api.view_logs(node=node, process_id=0)[:2] == (None, None)
    (_, request), = worker.requests_named("ViewLogs")
    assert (request["view_halvora_log"], request["log_size_mb"]) == (True, 10)
    worker.log_text = "line one\nzwei – drei ü\n"
    text, second, result = api.view_logs(node=node, process_id=0)
    assert (text, second, result.success) == (worker.log_text, None, True)
    worker.refuse("ViewLogs", "log gone")
    assert api.view_logs(False, 3, node=node, process_id=0)[:2] == (None, None)
    assert worker.requests_named("ViewLogs")[-1][1]["log_size_mb"] == 3


def test_view_logs_skips_characters_outside_the_alphabet_but_not_bad_padding(api, worker, node):
    encoded = base64.b64encode(b"ok").decode()
    worker.script.append([frame(response_json("ViewLogs", halvora_log=encoded[:2] + "\n" + encoded[2:]),
                                result_footer())])
    assert api.view_logs(node=node, process_id=0)[0] == "ok"
    worker.script.append([frame(response_json("ViewLogs", halvora_log="abc"), result_footer())])
    with pytest.raises(binascii.Error):
        api.view_logs(node=node, process_id=0)


def test_clone_logs_without_an_instance(worker, node):
    assert APIManager.clone_logs(node=node, process_id=0) is None
    worker.refuse("CloneLogs", "clone failed")
    assert APIManager.clone_logs(WebSocketClient(node)) == "clone failed"
    with pytest.raises(AssertionError, match=f"^{NO_TARGET}$"):
        APIManager.clone_logs(node=node)


def test_worker_to_app_stream_on_the_given_socket(api, worker, node):
    worker.chunk_size = 2
    worker.files["/out/a.txt"] = (b"abcde", 1.0)
    socket, parts = WebSocketClient(node, 0, 5), []

    def handler(body, result, footer):
        parts.append(body)

    result = api.start_multipart_node_to_app(DownloadFilesRequest(node_path_list=["/out/a.txt"]), handler,
                                             node_socket=socket)
    assert result.success and parts == [b"ab", b"cd", b"e"]
    assert socket.multi_part_node_to_app_receive_handler is None  # reset when the stream ended
    assert len(worker.paths) == 1
    with pytest.raises(AssertionError, match=f"^{NO_TARGET}$"):
        api.start_multipart_node_to_app(DownloadFilesRequest(), handler, node=node)


@pytest.fixture
def files(tmp_path):
    local = tmp_path / "local"
    (local / "sub").mkdir(parents=True)
    (local / "a.csv").write_bytes(b"a,b\n1,2\n")
    (local / "sub" / "b.txt").write_bytes(b"hello")
    return local


def test_upload_runs_on_a_process_of_its_own(api, worker, node, cloud, settle, files):
    given = WebSocketClient(node, 0, 5)
    api.upload_files([str(files)], "/data", client_path_to_cut=str(files), recursive=True, node_socket=given)
    settle()
    assert worker.files["/data/a.csv"][0] == b"a,b\n1,2\n" and worker.files["/data/sub/b.txt"][0] == b"hello"
    assert given.webs is None
    made = worker.requests_named("CreateProcess")
    kill = worker.requests_named("KillProcess")
    transfer = [p for p, r in worker.requests if r["meta"]["meta_name"] == "UploadFiles"]
    assert kill[0][0] == transfer[0] != 0 and len(made) == 2  # the transfer's and the pool refill
    # transfer, end-of-stream marker, then the kill
    stop = next(i for i, m in enumerate(worker.received) if unframe(m)[1] == {"STOP_MULTI_PART_APP_TO_NODE": True})
    kill_at = next(i for i, m in enumerate(worker.received) if '"KillProcess"' in str(m))
    assert stop < kill_at


def test_upload_failing_midway_still_kills(api, worker, node, settle, files):
    with pytest.raises(Exception):
        api.upload_files([str(files / "missing.csv")], "/data", node=node, skip_unmodified_files=False)
    settle()
    assert len(worker.requests_named("KillProcess")) == 1


@pytest.mark.parametrize("operation, message", [
    ("upload_files", "Could not create process for upload operation"),
    ("download_files", "Could not create process for download operation"),
])
def test_transfer_without_a_process(api, worker, node, settle, operation, message):
    worker.refuse("CreateProcess")
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        getattr(api, operation)(["/x"], "/y", node=node)
    settle()
    assert worker.requests_named("KillProcess") == []
    with pytest.raises(AssertionError, match=f"^{NO_WORKER}$"):
        getattr(api, operation)(["/x"], "/y")


def test_download_without_end_of_stream_marker(api, worker, node, settle, tmp_path):
    worker.files["/data/out/r/a.bin"] = (b"0123456789", 1700000000.5)
    api.download_files(["/data/out/r/a.bin"], str(tmp_path), node_path_to_cut="/data/out", node=node)
    settle()
    assert (tmp_path / "r" / "a.bin").read_bytes() == b"0123456789"
    assert all(unframe(m)[1] != {"STOP_MULTI_PART_APP_TO_NODE": True} for m in worker.received)
    assert len(worker.requests_named("KillProcess")) == 1


def test_a_kill_on_a_local_container_worker_is_quiet(api, worker, node, cloud, settle, tmp_path, monkeypatch):
    import threading

    def keeps_no_list(node):
        raise NotImplementedError("Halvora AI Region local is not supported")

    monkeypatch.setattr(cloud, "set_node", keeps_no_list)
    failures = []
    monkeypatch.setattr(threading, "excepthook", failures.append)
    worker.files["/w/a"] = (b"a", 1.0)
    api.download_files(["/w/a"], str(tmp_path), "/w", node=node)
    settle()
    assert failures == [] and len(worker.requests_named("KillProcess")) == 1
