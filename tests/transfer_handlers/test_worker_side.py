"""Transfers a worker carries out itself: copies on its disk, uploads to S3."""
import pytest

from fakes.worker_wire import NO_BODY, frame, result_footer
from halvoracore.transfer_handlers import NodeToCloudFileTransferHandler as WorkerUpload
from halvoracore.transfer_handlers import WorkerToSameWorkerFileTransferHandler as WorkerCopy
from halvoracore.wire_base import LocalFileConnConf, WorkerFileConnConf


@pytest.mark.parametrize("source, cut, folder, want", [
    ("/data/in/a.csv", "/data/", "/copy", "/copy/in/a.csv"),
    ("/data/in/a.csv", "/data", "/copy", "/in/a.csv"),
    ("/x/y/x/z", "/x/", "/copy", "/copy/yz"),
    ("/other/a.csv", "/data/", "/copy", "/other/a.csv"),
    ("/data/a.csv", "/data/", "", "a.csv"),
    ("/data/a.csv", "/data/", "/copy/", "/copy/a.csv"),
])
def test_target_path_rule(source, cut, folder, want):
    assert WorkerCopy(None, None, [source], folder, None, cut).target_path_list == [want]
    assert WorkerUpload(None, None, [source], folder, None, cut).target_path_list == [want]


def test_copy_within_the_worker_then_progress(socket, worker, halvora_caplog):
    halvora_caplog.set_level("DEBUG", logger="halvora.core")
    worker.files.update({"/data/in/a.csv": (b"abc", 5.0), "/data/in/sub/b.csv": (b"b", 6.0)})
    reports = []
    handler = WorkerCopy(socket, WorkerFileConnConf(), ["/data/in"], "/copy", lambda p, n: reports.append((p, n)),
                         "/data/")
    assert handler.load_source_file_status().success and handler.load_target_file_status().success
    assert [s.file_size for s in handler.target_file_status_list] == [-1]
    handler.transfer()
    assert worker.files["/copy/in/a.csv"] == (b"abc", 5.0) and worker.files["/copy/in/sub/b.csv"] == (b"b", 6.0)
    assert reports == [("/data/in/a.csv", 3), ("/data/in/sub/b.csv", 1)]
    assert "Success : True \n Msg : None" in halvora_caplog.messages
    assert socket.webs.connected


def test_worker_failure_raises_without_progress(socket, worker, halvora_caplog):
    halvora_caplog.set_level("DEBUG", logger="halvora.core")
    reports = []
    handler = WorkerCopy(socket, WorkerFileConnConf(), ["/data/a"], "/copy", lambda p, n: reports.append(p), "/data/")
    handler.source_file_status_list = []
    worker.script.append([frame(NO_BODY, result_footer("error", "disk full"))])
    with pytest.raises(SystemError, match="^Could not transfer files. disk full$"):
        handler.transfer()
    assert reports == [] and "Success : False \n Msg : disk full" in halvora_caplog.messages


def test_missing_source_fails_before_the_request(socket, worker):
    handler = WorkerCopy(socket, WorkerFileConnConf(), ["/data/gone"], "/copy", None, "/data/")
    handler.load_source_file_status()
    with pytest.raises(FileNotFoundError, match="/data/gone"):
        handler.transfer()
    assert len(worker.received) == 1  # the listing only


def test_upload_from_the_worker_to_s3(socket, worker, s3, bucket_conf, halvora_caplog):
    halvora_caplog.set_level("DEBUG")
    conf = bucket_conf()
    worker.files.update({"/data/in/a.csv": (b"a,b", 5.0), "/data/in/x/b.bin": (b"\0\1", 6.0)})
    reports = []
    handler = WorkerUpload(socket, conf, ["/data/in"], "backup/", lambda p, n: reports.append(n), "/data/")
    assert handler.target_path_list == ["backup/in"]
    assert handler.load_source_file_status().success and handler.load_target_file_status().success
    assert handler.target_file_status_list == []
    handler.transfer()
    assert s3.get_object(Bucket=conf.s3_bucket, Key="backup/in/a.csv")["Body"].read() == b"a,b"
    assert s3.get_object(Bucket=conf.s3_bucket, Key="backup/in/x/b.bin")["Body"].read() == b"\0\1"
    assert reports == [3, 2]
    logged = "\n".join(halvora_caplog.messages)
    assert conf.aws_secret_access_key not in logged and conf.aws_access_key_id not in logged


def test_upload_needs_an_s3_configuration(socket, worker):
    handler = WorkerUpload(socket, LocalFileConnConf(), [], "b/")
    with pytest.raises(AssertionError):
        handler.transfer()
    assert worker.received == []


def test_every_source_path_goes_to_the_worker_unchanged(socket, worker):
    handler = WorkerCopy(socket, WorkerFileConnConf(), [], "/copy")
    handler.source_file_status_list = []
    handler.transfer()
    assert '"source_path_list":[],"target_dir_path":"/copy","source_path_to_cut":null' in worker.received[0]
