"""The download from a worker into a local folder."""
import os

import pytest

from fakes.worker_wire import NO_BODY, frame, result_footer
from halvoracore.transfer_handlers import FileTransferHandler, NodeToLocalFileTransferHandler
from halvoracore.wire_messages import FileStatus


@pytest.mark.parametrize("node_path, cut, want", [
    ("/home/ubuntu/data/a.csv", "/home/ubuntu", "data/a.csv"),
    ("/home/ubuntu/data/a.csv", "/home/ubuntu/", "data/a.csv"),
    ("/home/ubuntu/data/a.csv", None, "home/ubuntu/data/a.csv"),
    ("/home/ubuntu/data/a.csv", "", "home/ubuntu/data/a.csv"),
    ("/home/ubuntu/data/a.csv", "/elsewhere", "home/ubuntu/data/a.csv"),
    ("/data/in/a.csv", "/data/in/", "a.csv"),
])
def test_local_path_rule(node_path, cut, want):
    assert FileTransferHandler._generate_path_for_local(node_path, "/tmp/dl", cut) == "/tmp/dl/" + want
    assert FileTransferHandler._generate_path_for_local("//x/a.csv", "/tmp/dl") == "/x/a.csv"


def download(socket, paths, target, cut=None, skip=True, reports=None):
    callback = None if reports is None else (lambda p, n: reports.append((p, n)))
    handler = NodeToLocalFileTransferHandler(socket, paths, str(target), callback, cut, skip)
    handler.load_source_file_status()
    handler.load_target_file_status()
    handler.transfer()
    return handler


def test_download_tree_byte_exact_with_times_and_skip(socket, worker, tmp_path):
    worker.chunk_size = 1000
    data = {"/w/out/a.bin": os.urandom(2500), "/w/out/sub/b.txt": b"b"}
    for i, (path, body) in enumerate(data.items()):
        worker.files[path] = (body, 1700000000.5 + i)
    reports = []
    handler = download(socket, ["/w/out"], tmp_path, "/w/", reports=reports)
    assert handler.target_path_list == [str(tmp_path / "out")]
    for i, (path, body) in enumerate(data.items()):
        local = tmp_path / path[len("/w/"):]
        assert local.read_bytes() == body and local.stat().st_mtime == 1700000000.5 + i
    assert [n for p, n in reports if p == "/w/out/a.bin"] == [1000, 1000, 500]
    assert socket.multi_part_node_to_app_receive_handler is None

    requests = len(worker.received)
    download(socket, ["/w/out"], tmp_path, "/w/")
    assert len(worker.received) == requests + 1  # the status listing only: nothing changed
    worker.files["/w/out/sub/b.txt"] = (b"bb", 1700000009.0)
    download(socket, ["/w/out"], tmp_path, "/w/")
    assert (tmp_path / "out/sub/b.txt").read_bytes() == b"bb"


def streamed(socket, worker, tmp_path, size, parts):
    """A transfer of the one worker file /w/f, listed with `size` bytes, that
    the worker answers with `parts` (body, footer entries) and its stop message."""
    handler = NodeToLocalFileTransferHandler(socket, ["/w/f"], str(tmp_path), None, None, False)
    handler.source_file_status_list = [FileStatus(file_path="/w/f", file_size=size, file_epoch=1700000000.0)]
    reports = []
    handler.on_file_package_transferred = lambda p, n: reports.append((p, n))
    worker.script.append([frame(body, {"NODE_PATH": "/w/f", **footer}) for body, footer in parts]
                         + [frame(NO_BODY, result_footer(STOP_MULTI_PART_NODE_TO_APP=True))])
    handler.transfer()
    return reports


def test_three_parts_append_and_chunk_flag_must_be_true(socket, worker, tmp_path):
    at = {"FILE_MODIFIED_EPOCH": 1700000000.0}
    reports = streamed(socket, worker, tmp_path, 11, [(b"one", at), (b"two", {"FILE_CHUNK": True, **at}),
                                                      (b"three", {"FILE_CHUNK": True, **at})])
    assert (tmp_path / "w/f").read_bytes() == b"onetwothree" and reports == [("/w/f", 3), ("/w/f", 3), ("/w/f", 5)]
    assert (tmp_path / "w/f").stat().st_mtime == 1700000000.0
    streamed(socket, worker, tmp_path, 3, [(b"xx", {}), (b"new", {"FILE_CHUNK": 1, "FILE_MODIFIED_EPOCH": -5})])
    assert (tmp_path / "w/f").read_bytes() == b"new" and (tmp_path / "w/f").stat().st_mtime != 1700000000.0


@pytest.mark.parametrize("epoch", ["soon", [1], {}])
def test_a_time_that_is_no_number_is_refused_before_the_write(socket, worker, tmp_path, epoch):
    with pytest.raises(ValueError, match="^Refused a part of /w/f: its modification time is not a number: "):
        streamed(socket, worker, tmp_path, 3, [(b"abc", {"FILE_MODIFIED_EPOCH": epoch})])
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("footer", [None, {}, {"FILE_CHUNK": True}])
def test_part_without_worker_path_is_refused(socket, tmp_path, footer):
    with pytest.raises(AssertionError):
        NodeToLocalFileTransferHandler(socket, [], str(tmp_path))._api_download_files_request_handler(b"x", None, footer)


@pytest.mark.parametrize("node_path, cut", [("/data/out/../../etc/x", "/data/out"), ("//etc/x", None),
                                            ("/{tmp}/dl-other/x", None), ("/{tmp}/dl", None)])
def test_parts_outside_the_target_folder_are_refused(socket, tmp_path, node_path, cut):
    target = tmp_path / "dl"
    node_path = node_path.format(tmp=tmp_path)  # a sibling sharing the folder's name as a text prefix, the folder
    handler = NodeToLocalFileTransferHandler(socket, [], str(target), None, cut)
    with pytest.raises(ValueError, match=node_path.replace(".", r"\.")):
        handler._api_download_files_request_handler(b"x", None, {"NODE_PATH": node_path})
    assert sorted(os.listdir(tmp_path)) == []


def test_listed_paths_outside_the_target_folder_are_refused_before_the_request(socket, worker, tmp_path):
    handler = NodeToLocalFileTransferHandler(socket, ["/w/../../x"], str(tmp_path / "dl"), None, "/w/")
    handler.source_file_status_list = [FileStatus("/w/../../x", 1, 1.0)]
    handler.target_file_status_list = []
    with pytest.raises(ValueError, match="/w/../../x"):
        handler.transfer()
    assert worker.received == [] and not (tmp_path / "dl").exists()


def test_without_skipping_the_paths_go_as_given(socket, worker, tmp_path):
    worker.files["/w/d/a"] = (b"a", 1.0)
    handler = NodeToLocalFileTransferHandler(socket, ["/w/d"], str(tmp_path), None, "/w/", False)
    handler.transfer()  # lists the files itself, for their sizes
    assert (tmp_path / "d/a").read_bytes() == b"a"
    assert '"node_path_list":["/w/d"]' in worker.received[-1] and "DownloadFiles" in worker.received[-1]


def test_nothing_to_download(socket, worker, tmp_path, halvora_caplog):
    halvora_caplog.set_level("DEBUG", logger="halvora.core")
    download(socket, [], tmp_path)
    assert "Have no files to download" in halvora_caplog.messages and len(worker.received) == 1


def test_missing_worker_file_fails_the_download(socket, worker, tmp_path):
    with pytest.raises(FileNotFoundError, match="/w/gone"):
        download(socket, ["/w/gone"], tmp_path, "/w/")
    with pytest.raises(SystemError, match="^Cloud not download files. No such file or folder: /w/gone$"):
        download(socket, ["/w/gone"], tmp_path, "/w/", skip=False)


def test_failed_stream_keeps_the_old_copy(socket, worker, tmp_path):
    worker.files["/w/a"] = (b"a", 1.0)
    (tmp_path / "a").write_bytes(b"old")
    handler = NodeToLocalFileTransferHandler(socket, ["/w/a"], str(tmp_path), None, "/w/")
    handler.load_source_file_status()
    handler.load_target_file_status()
    worker.script.append([frame(b"a", {"NODE_PATH": "/w/a"}),
                          frame(NO_BODY, result_footer("error", "disk", STOP_MULTI_PART_NODE_TO_APP=True))])
    with pytest.raises(SystemError, match="^Cloud not download files. disk$"):
        handler.transfer()
    assert os.listdir(tmp_path) == ["a"] and (tmp_path / "a").read_bytes() == b"old"


@pytest.mark.parametrize("fault, error", [
    ("overlong", "more than the 10 bytes listed"), ("stray", "not asked for"), ("early_stop", "incomplete")])
def test_a_faulty_stream_writes_nothing(socket, worker, tmp_path, fault, error):
    worker.files["/w/a"] = (b"0123456789", 1.0)
    worker.faults["DownloadFiles"] = ("stream", fault)
    with pytest.raises(ValueError, match=error):
        download(socket, ["/w/a"], tmp_path, "/w/")
    assert os.listdir(tmp_path) == []
