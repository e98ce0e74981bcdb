"""Multipart streams, chunked upload, download and the statistics refresh."""
import os
import threading

import pytest

from fakes.worker_wire import NO_BODY, frame, response_json, result_footer, unframe
from halvoracore.node_socket import WebSocketClient as W
from halvoracore.wire_messages import DownloadFilesRequest, GetSystemStatRequest


@pytest.mark.parametrize("client_path, cut, node_dir, want", [
    ("C:\\reports\\q1.csv", None, "/data/in", "/data/in/C/reports/q1.csv"),
    ("C:\\reports\\q1.csv", "C:\\reports", "/data/in", "/data/in/q1.csv"),
    ("/srv/data/x/data.csv", "data", "/data/in", "/data/in/srv/x/data.csv"),
    ("a.csv", None, "/data/in/", "/data/in/a.csv"),
])
def test_path_for_node(client_path, cut, node_dir, want):
    assert W._generate_path_for_node(node_dir, client_path, cut) == want


def test_upload_in_chunks_and_skip_unchanged(client, worker, tmp_path, monkeypatch):
    monkeypatch.setattr(type(client.core_settings), "cloud__upload_chunk_mb", property(lambda s: 1))
    big = os.urandom(1024 * 1024 + 7)
    (tmp_path / "big.bin").write_bytes(big)
    (tmp_path / "small.txt").write_bytes(b"abc")
    os.utime(tmp_path / "small.txt", (1700000000.5, 1700000000.5))
    client.api_upload_files([str(tmp_path)], "/data/in", client_path_to_cut=str(tmp_path))
    client.api_stop_multipart_app_to_node()
    worker.wait_idle()
    assert worker.files["/data/in/big.bin"][0] == big
    assert worker.files["/data/in/small.txt"] == (b"abc", 1700000000.5)
    chunks = [f.get("FILE_CHUNK") for p, f in worker.uploaded_parts if p == "/data/in/big.bin"]
    assert chunks == [None, True]
    assert unframe(worker.received[-1]) == (NO_BODY, {"STOP_MULTI_PART_APP_TO_NODE": True})
    sent = len(worker.uploaded_parts)
    client.api_upload_files([str(tmp_path)], "/data/in", client_path_to_cut=str(tmp_path))
    client.api_stop_multipart_app_to_node()
    worker.wait_idle()
    assert len(worker.uploaded_parts) == sent and not client.multi_part_app_to_node


def test_upload_refused_opening_sends_no_part(client, worker, tmp_path):
    (tmp_path / "a.txt").write_bytes(b"a")
    worker.script.append([frame(NO_BODY, result_footer("error", "no room"))])
    with pytest.raises(AssertionError):
        client.api_upload_files([str(tmp_path / "a.txt")], "/d", skip_unmodified_files=False)
    assert worker.uploaded_parts == []


def test_download_reassembled_byte_exact(client, worker, tmp_path):
    data = os.urandom(4099)
    worker.chunk_size = 1000
    worker.files["/data/out/r/a.bin"] = (data, 1700000000.25)
    client.api_download_files(["/data/out/r/a.bin"], str(tmp_path), "/data/out")
    target = tmp_path / "r" / "a.bin"
    assert target.read_bytes() == data and target.stat().st_mtime == 1700000000.25
    assert client.multi_part_node_to_app_receive_handler is None and not client.multi_part_node_to_app
    requests = len(worker.received)
    client.api_download_files(["/data/out/r/a.bin"], str(tmp_path), "/data/out")
    assert len(worker.received) == requests + 1  # the status query only


@pytest.mark.parametrize("node_path", ["/data/out/../../etc/x", "//etc/x"])
def test_download_refuses_paths_outside_the_directory(client, tmp_path, node_path):
    client._local_dir_to_download_files = str(tmp_path / "dl")
    client._node_path_to_cut_for_download = "/data/out" if ".." in node_path else None
    with pytest.raises(AssertionError):
        client._api_download_files_request_handler(b"x", None, {"NODE_PATH": node_path})
    assert not (tmp_path / "dl").exists()


def test_stream_failure_text_and_handler_calls(client, worker, tmp_path):
    seen = []
    worker.script.append([frame("a", {}), "b", frame("c", {"NODE_PATH": "/x"}),
                          frame(NO_BODY, result_footer("error", "M", STOP_MULTI_PART_NODE_TO_APP=True))])
    client.multi_part_node_to_app_receive_handler = lambda *args: seen.append(args)
    result = client.api_start_multipart_node_to_app(DownloadFilesRequest())
    assert result.msg == "M" and [s[0] for s in seen] == ["a", "b", "c"]
    assert seen[1][1:] == (None, None) and seen[2][2] == {"NODE_PATH": "/x"}
    worker.files["/x"] = (b"x", 1.0)
    worker.script.append([frame(response_json("GetFileStatus", file_status_list=[]), result_footer())])
    worker.script.append([frame(NO_BODY, result_footer("error", "M", STOP_MULTI_PART_NODE_TO_APP=True))])
    with pytest.raises(SystemError, match="^Cloud not download files. M$"):
        client.api_download_files(["/x"], str(tmp_path), skip_unmodified_files=False)
    worker.refuse("GetFileStatus", "no listing")
    with pytest.raises(SystemError, match="^Cloud not download files. no listing$"):
        client.api_download_files(["/x"], str(tmp_path))
    assert os.listdir(tmp_path) == []


@pytest.fixture
def old_copy(worker, tmp_path):
    """A worker file of 10 bytes in parts of 4, and an older local copy of it."""
    worker.files["/data/out/a.bin"] = (b"0123456789", 1700000000.5)
    target = tmp_path / "a.bin"
    target.write_bytes(b"old")
    return target


@pytest.mark.parametrize("fault, error", [
    ("overlong", "^Refused a part of /data/out/a.bin: more than the 10 bytes listed$"),
    ("stray", "^Refused a part of /stray/file: it was not asked for$"),
    ("early_stop", "^/data/out/a.bin is incomplete: 4 of 10 bytes arrived$"),
    ("cut", None),
])
def test_a_faulty_stream_keeps_the_old_copy(client, worker, tmp_path, old_copy, fault, error):
    worker.faults["DownloadFiles"] = ("stream", fault)
    with pytest.raises(Exception, match=error):
        client.api_download_files(["/data/out/a.bin"], str(tmp_path), "/data/out", skip_unmodified_files=False)
    assert old_copy.read_bytes() == b"old" and os.listdir(tmp_path) == ["a.bin"]
    assert client._file_receiver is None


@pytest.mark.parametrize("fault, mtime", [("first_as_chunk", 1700000000.5), ("null_epoch", None)])
def test_odd_but_whole_parts_replace_the_old_copy(client, worker, tmp_path, old_copy, fault, mtime):
    worker.faults["DownloadFiles"] = ("stream", fault)
    client.api_download_files(["/data/out/a.bin"], str(tmp_path), "/data/out", skip_unmodified_files=False)
    assert old_copy.read_bytes() == b"0123456789" and os.listdir(tmp_path) == ["a.bin"]
    assert (old_copy.stat().st_mtime == mtime) if mtime else old_copy.stat().st_mtime > 1700000000.5


def test_empty_files_come_from_the_listing(client, worker, tmp_path):
    worker.files["/data/out/d/empty"] = (b"", 1700000000.0)
    worker.files["/data/out/d/full"] = (b"abc", 1700000001.0)
    (tmp_path / "d").mkdir()
    (tmp_path / "d" / "empty").write_bytes(b"old")
    client.api_download_files(["/data/out/d"], str(tmp_path), "/data/out")
    assert (tmp_path / "d" / "empty").read_bytes() == b"" and (tmp_path / "d" / "full").read_bytes() == b"abc"
    assert (tmp_path / "d" / "empty").stat().st_mtime == 1700000000.0


def test_links_in_the_destination_are_not_followed(client, worker, tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "a").write_bytes(b"theirs")
    local = tmp_path / "dl"
    local.mkdir()
    (local / "sub").symlink_to(outside)
    (local / "b").symlink_to(outside / "a")
    worker.files["/w/sub/a"] = (b"mine", 1.0)
    worker.files["/w/b"] = (b"mine", 1.0)
    with pytest.raises(ValueError, match="^Refused to write /w/sub/a through the link .*/dl/sub$"):
        client.api_download_files(["/w/sub/a"], str(local), "/w")
    client.api_download_files(["/w/b"], str(local), "/w")
    assert (outside / "a").read_bytes() == b"theirs"
    assert not (local / "b").is_symlink() and (local / "b").read_bytes() == b"mine"


def test_parts_are_written_before_the_handler_returns(client, worker, tmp_path, monkeypatch):
    """The message layer may hand a part as a view of a buffer it reuses."""
    handle = W._api_download_files_request_handler

    def from_reused_buffer(self, data, result, footer):
        buffer = bytearray(data)
        handle(self, memoryview(buffer), result, footer)
        buffer[:] = b"?" * len(buffer)

    monkeypatch.setattr(W, "_api_download_files_request_handler", from_reused_buffer)
    worker.files["/w/a"] = (b"0123456789", 1.0)
    client.api_download_files(["/w/a"], str(tmp_path), "/w")
    assert (tmp_path / "a").read_bytes() == b"0123456789"


@pytest.mark.parametrize("name", ["..\\..\\etc\\x", "..:..:x", "a\\..\\..\\x"])
def test_upload_names_that_would_leave_the_worker_folder_are_refused(client, worker, tmp_path, name):
    (tmp_path / name).write_bytes(b"x")
    with pytest.raises(ValueError, match="would be stored outside /data/in on the worker$"):
        client.api_upload_files([str(tmp_path)], "/data/in", client_path_to_cut=str(tmp_path))
    assert worker.received == []


def test_an_upload_end_the_worker_does_not_confirm_is_a_failure(worker, region, tmp_path):
    from halvoracore.cloud_model import LocalCloudNode

    client = W(LocalCloudNode(region=region, dns_address="127.0.0.1", port=50000), worker.process_id, 1)
    (tmp_path / "a.txt").write_bytes(b"a")
    worker.faults["UploadFiles"] = ("unconfirmed_end", None)
    client.api_upload_files([str(tmp_path / "a.txt")], "/d", skip_unmodified_files=False)
    with pytest.raises(ConnectionError, match="^The worker did not confirm the end of the upload$"):
        client.api_stop_multipart_app_to_node()


def stat_reply(stat, version="24.1.0"):
    return [frame(response_json("GetSystemStat", system_stat=stat, node_version=version), result_footer())]


def test_statistics_refresh(client, worker):
    worker.script.append(stat_reply({"TOTAL_MEMORY": 8}))
    assert client.refresh_system_stat().success
    assert (client.node.system_stat, client.node.version) == ({"TOTAL_MEMORY": 8}, "24.1.0")
    worker.script.append([frame(NO_BODY, result_footer("error", "down"))])
    assert client.refresh_system_stat().error
    assert (client.node.system_stat, client.node.version) == (None, "24.1.0")


def test_statistics_lock_times_out_after_three_seconds(client, worker):
    worker.script.append(stat_reply({"TOTAL_MEMORY": 8}))
    client.refresh_system_stat_lock.acquire()
    try:
        with pytest.raises(TimeoutError) as err:
            client.refresh_system_stat()
    finally:
        client.refresh_system_stat_lock.release()
    assert str(err.value) == "" and client.node.system_stat is None



# A listed path counts as asked for when it is a requested path or lies below
# one, name by name, once "." and ".." are resolved on both.
@pytest.mark.parametrize("asked, taken", [
    ("/data/out/r/a.bin", True),
    ("/data/out/r", True),
    ("/data/out/r/", True),
    ("/data//out/./r", True),
    ("/", True),
    ("/data/out/x/../r", True),
    ("/data/out/r/a", False),
    ("/data/out/r/a.bin/x", False),
    ("/data/out/q", False),
])
def test_a_listed_path_must_be_asked_for(client, worker, tmp_path, monkeypatch, asked, taken):
    from fakes.worker_transfers import _stream
    from fakes.worker_wire import HANDLERS

    worker.files["/data/out/r/a.bin"] = (b"abc", 1700000000.0)
    listed = [{"file_path": "/data/out/r/a.bin", "file_size": 3, "file_epoch": 1700000000.0}]
    monkeypatch.setitem(HANDLERS, "GetFileStatus", lambda worker, request: [
        frame(response_json("GetFileStatus", file_status_list=listed), result_footer())])
    monkeypatch.setitem(HANDLERS, "DownloadFiles", lambda worker, request: _stream(worker, ["/data/out/r/a.bin"]))

    def download():
        client.api_download_files([asked], str(tmp_path), "/data/out", skip_unmodified_files=False)

    if taken:
        download()
        assert (tmp_path / "r" / "a.bin").read_bytes() == b"abc"
    else:
        with pytest.raises(ValueError, match="^Refused the listing of /data/out/r/a.bin: it is not a requested path"):
            download()
        assert os.listdir(tmp_path) == []
