"""Uploads from this machine through a worker process: to its disk and to S3."""
import os

import pytest

from fakes.worker_wire import NO_BODY, frame, result_footer, unframe
from halvoracore.transfer_handlers import (LocalToCloudFileTransferHandler, LocalToWorkerFileTransferHandler,
                                           UploadFileTransferHandler)

MB = 1024 * 1024


@pytest.fixture
def one_mb_chunks(monkeypatch):
    from halvoracore.core_settings import core_settings_glbl

    monkeypatch.setattr(type(core_settings_glbl), "cloud__upload_chunk_mb", property(lambda s: 1))


def run(handler, worker):
    assert handler.load_source_file_status().success and handler.load_target_file_status().success
    handler.transfer()
    worker.wait_idle()
    return handler


@pytest.mark.parametrize("target_dir, source, cut, want", [
    ("/home/ubuntu/in/", "/Users/me/data/a b.csv", "/Users/me/", "/home/ubuntu/in/data/a_b.csv"),
    ("/home/ubuntu/in/", "/Users/me/data/a b.csv", "/Users/me", "/home/ubuntu/in/data/a_b.csv"),
    ("/home/ubuntu/in", "/Users/me/data/a.csv", "/Users/me/", "/home/ubuntu/indata/a.csv"),
    ("/home/ubuntu/in/", "/Users/me/data/a.csv", None, "/home/ubuntu/in/Users/me/data/a.csv"),
    ("/home/ubuntu/in/", "C:\\Users\\me\\data\\a.csv", "C:\\Users\\me\\", "/home/ubuntu/in/data/a.csv"),
    ("/home/ubuntu/in/", "C:\\Users\\me\\data\\a.csv", None, "/home/ubuntu/in/C/Users/me/data/a.csv"),
    ("my folder/", "/x/y.csv", "/x/", "my_folder/y.csv"),
    ("/in/", "/x/y/x/z", "/x/", "/in/y/x/z"),
    ("/in/", "/a///b", "", "/in/a//b"),
])
def test_target_path_rule(target_dir, source, cut, want):
    assert UploadFileTransferHandler._generate_path_for_target(target_dir, source, cut) == want


def test_upload_tree_byte_exact_with_times(socket, worker, tmp_path, one_mb_chunks):
    src = tmp_path / "src"
    (src / "sub").mkdir(parents=True)
    files = {"a b.csv": os.urandom(10), "sub/big.bin": os.urandom(3 * MB + 5)}
    for name, data in files.items():
        (src / name).write_bytes(data)
        os.utime(src / name, (1700000000.125, 1700000000.125))
    reports = []
    handler = run(LocalToWorkerFileTransferHandler(socket, [str(src)], "/w/in/", lambda p, n: reports.append((p, n)),
                                                   str(tmp_path) + "/"), worker)
    assert handler.target_path_list == ["/w/in/src"]
    assert worker.files == {"/w/in/src/a_b.csv": (files["a b.csv"], 1700000000.125),
                            "/w/in/src/sub/big.bin": (files["sub/big.bin"], 1700000000.125)}
    assert [n for p, n in reports if p.endswith("big.bin")] == [MB, MB, MB, 5]
    assert sum(n for _, n in reports) == sum(map(len, files.values()))
    assert unframe(worker.received[-1]) == (NO_BODY, {"STOP_MULTI_PART_APP_TO_NODE": True})
    assert socket.webs is None or not socket.webs.connected
    assert not socket.multi_part_app_to_node

    parts = len(worker.uploaded_parts)
    run(LocalToWorkerFileTransferHandler(socket, [str(src)], "/w/in/", None, str(tmp_path) + "/"), worker)
    assert len(worker.uploaded_parts) == parts  # unchanged files are not sent again
    run(LocalToWorkerFileTransferHandler(socket, [str(src)], "/w/in/", None, str(tmp_path) + "/", False), worker)
    assert len(worker.uploaded_parts) == parts + 5


@pytest.mark.parametrize("size, chunks, lengths", [(MB, [None], [MB]), (MB + 1, [None, True], [MB, 1]), (0, [None], [])])
def test_chunk_boundaries(socket, worker, tmp_path, one_mb_chunks, size, chunks, lengths, halvora_caplog):
    halvora_caplog.set_level("DEBUG", logger="halvora.core")
    path = tmp_path / "f.bin"
    path.write_bytes(os.urandom(size))
    reports = []
    run(LocalToWorkerFileTransferHandler(socket, [str(path)], "/w/", lambda p, n: reports.append(n),
                                         str(tmp_path)), worker)
    assert [f.get("FILE_CHUNK") for _, f in worker.uploaded_parts] == chunks
    assert reports == lengths
    assert worker.files["/w/f.bin"][0] == path.read_bytes()
    assert f"Sent file: {path}" in halvora_caplog.messages


def test_epoch_zero_sends_no_time_and_home_paths_expand(socket, worker, tmp_path, monkeypatch):
    monkeypatch.setattr("pathlib.Path.home", classmethod(lambda cls: tmp_path))
    (tmp_path / "h.txt").write_bytes(b"home")
    reports = []
    handler = LocalToWorkerFileTransferHandler(socket, [], "/w", lambda p, n: reports.append(p))
    handler.target_file_status_list = []
    socket.api_start_multipart_app_to_node(handler.create_api_request(), reconnect=False)
    handler._send_file_in_chunks("~/h.txt", "/w/h.txt", 0)
    handler._send_file_in_chunks("~/h.txt", "/w/h2.txt", None)
    socket.api_stop_multipart_app_to_node()
    worker.wait_idle()
    assert [f for _, f in worker.uploaded_parts] == [{"NODE_PATH": "/w/h.txt"}, {"NODE_PATH": "/w/h2.txt"}]
    assert reports == [str(tmp_path) + "/h.txt"] * 2


def test_refused_opening_sends_nothing(socket, worker, tmp_path):
    (tmp_path / "a.txt").write_bytes(b"a")
    handler = LocalToWorkerFileTransferHandler(socket, [str(tmp_path / "a.txt")], "/w/", None, str(tmp_path))
    handler.load_source_file_status()
    handler.load_target_file_status()
    worker.script.append([frame(NO_BODY, result_footer("error", "no room"))])
    with pytest.raises(AssertionError):
        handler.transfer()
    assert worker.uploaded_parts == []


def test_progress_callback_that_raises_stops_the_upload(socket, worker, tmp_path):
    for name in ("a.txt", "b.txt"):
        (tmp_path / name).write_bytes(b"data")

    def refuse(path, length):
        raise RuntimeError("stop here")
    handler = LocalToWorkerFileTransferHandler(socket, [str(tmp_path)], "/w/", refuse, str(tmp_path))
    handler.load_source_file_status()
    handler.load_target_file_status()
    with pytest.raises(RuntimeError, match="stop here"):
        handler.transfer()
    worker.wait_idle(1)
    assert [p for p, _ in worker.uploaded_parts] == ["/w/a.txt"]


@pytest.mark.parametrize("names, told", [
    (["a b.csv", "a_b.csv"], ["a b.csv", "a_b.csv", "would both be stored as"]),  # two sources on one target
    (["..\\..\\x"], ["would be stored outside the target folder /w/"]),       # another system's separators
    (["..:x"], ["would be stored outside the target folder /w/"]),
    (["a\\..\\..\\x"], ["would be stored outside the target folder /w/"]),
])
def test_unsafe_targets_are_refused_before_any_byte(socket, worker, tmp_path, names, told):
    for name in names:
        (tmp_path / name).write_bytes(b"x")
    handler = LocalToWorkerFileTransferHandler(socket, [str(tmp_path)], "/w/", None, str(tmp_path))
    handler.load_source_file_status()
    handler.load_target_file_status()
    with pytest.raises(ValueError) as refused:
        handler.transfer()
    assert all(text in str(refused.value) for text in told)
    worker.wait_idle(1)
    assert worker.uploaded_parts == [] and len(worker.received) == 1  # the target listing only


def test_missing_source_fails_even_when_its_target_is_missing_too(socket, worker, tmp_path):
    handler = LocalToWorkerFileTransferHandler(socket, [str(tmp_path / "gone.csv")], "/w/", None, str(tmp_path))
    run_loads = handler.load_source_file_status(), handler.load_target_file_status()
    assert all(r.success for r in run_loads)
    assert handler.target_file_status_list[0].file_size == -1
    with pytest.raises(FileNotFoundError, match="gone.csv"):
        handler.transfer()


def test_upload_to_s3_through_the_worker(socket, worker, tmp_path, s3, bucket_conf, one_mb_chunks, halvora_caplog):
    halvora_caplog.set_level("DEBUG")
    conf = bucket_conf()
    data = {"r/a.csv": b"a,b\n1,2\n", "r/big.bin": os.urandom(2 * MB + 3)}
    for name, body in data.items():
        (tmp_path / name).parent.mkdir(exist_ok=True)
        (tmp_path / name).write_bytes(body)
    reports = []
    handler = LocalToCloudFileTransferHandler(socket, conf, [str(tmp_path / "r")], "up/",
                                              lambda p, n: reports.append(n), str(tmp_path) + "/")
    assert handler.target_path_list == ["up/r"]
    run(handler, worker)
    stored = {k: s3.get_object(Bucket=conf.s3_bucket, Key=k)["Body"].read() for k in ("up/r/a.csv", "up/r/big.bin")}
    assert stored == {"up/" + k: v for k, v in data.items()}
    assert {k for k, _ in worker.uploaded_parts} == {"up/r/a.csv", "up/r/big.bin"}
    assert all("CLOUD_PATH" in f and "NODE_PATH" not in f for _, f in worker.uploaded_parts)
    assert sum(reports) == sum(map(len, data.values()))

    second = LocalToCloudFileTransferHandler(socket, conf, [str(tmp_path / "r")], "up/", None, str(tmp_path) + "/")
    assert second.load_source_file_status().success and second.load_target_file_status().success
    assert sorted(s.file_path for s in second.target_file_status_list) == ["up/r/a.csv", "up/r/big.bin"]
    logged = "\n".join(halvora_caplog.messages)
    assert conf.aws_secret_access_key not in logged and conf.aws_access_key_id not in logged


def test_cloud_upload_needs_an_s3_configuration(socket, worker):
    from halvoracore.wire_base import LocalFileConnConf

    handler = LocalToCloudFileTransferHandler(socket, LocalFileConnConf(), [], "up/")
    with pytest.raises(AssertionError):
        handler.transfer()
    assert worker.received == []
