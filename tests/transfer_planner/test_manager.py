"""The transfer manager end to end in every direction, its statuses and its refusals."""
import logging
import os

import pytest

import halvoracore.transfer_handlers as th
from fakes import user_folders
from fakes.worker_wire import NO_BODY, frame, result_footer
from halvoracore.core_types import OPResult
from halvoracore.transfer_planner import (FileTransferDef, FileTransferManager, FileTransferManagerFactory,
                                          FileTransferStatus, FileTransferType)
from halvoracore.wire_base import LocalFileConnConf, WorkerFileConnConf

Status = FileTransferStatus


def manager(source, source_node, target, target_node, paths, folder, cut=None, skip=True):
    return FileTransferManager(FileTransferDef(source_conn_conf=source, source_node=source_node,
                                               target_conn_conf=target, target_node=target_node,
                                               source_path_list=paths, target_dir_path=folder,
                                               source_path_to_cut=cut, skip_unmodified_files=skip))


def finished(transfer):
    assert transfer.get_ready().success and transfer.status is Status.READY
    result = transfer.transfer()
    assert (result.success, result.msg, transfer.status) == (True, "Transfer finished successfully", Status.FINISHED)
    return transfer


def test_round_trip_local_worker_local_and_local_copy(node, node_api, worker, tmp_path):
    src = tmp_path / "src"
    (src / "sub").mkdir(parents=True)
    files = {"a.csv": b"x,y\n", "sub/b.bin": os.urandom(70000)}
    for name, data in files.items():
        (src / name).write_bytes(data)
        os.utime(src / name, (1700000000.75, 1700000000.75))
    up = finished(manager(LocalFileConnConf(), None, WorkerFileConnConf(), node, [str(src)], "/w/in/", str(tmp_path)))
    worker.wait_idle()
    assert isinstance(up.handler, th.LocalToWorkerFileTransferHandler) and node_api.created == [node]
    assert {p: bytes(d) for p, (d, _) in worker.files.items()} == {"/w/in/src/" + n: d for n, d in files.items()}

    down = finished(manager(WorkerFileConnConf(), node, LocalFileConnConf(), None, ["/w/in/src"],
                            str(tmp_path / "back"), "/w/in/"))
    assert isinstance(down.handler, th.NodeToLocalFileTransferHandler)
    local = finished(manager(LocalFileConnConf(), None, LocalFileConnConf(), None, [str(tmp_path / "back")],
                             str(tmp_path / "copy"), str(tmp_path)))
    assert isinstance(local.handler, th.LocalToLocalFileTransferHandler) and len(node_api.created) == 2
    for name, data in files.items():
        for root in ("back/src", "copy/back/src"):
            assert (tmp_path / root / name).read_bytes() == data
            assert (tmp_path / root / name).stat().st_mtime == 1700000000.75


def test_s3_directions_end_to_end(node, node_api, worker, s3, bucket_conf, tmp_path):
    source, target = bucket_conf(), bucket_conf()
    (tmp_path / "r").mkdir()
    (tmp_path / "r/a.csv").write_bytes(b"1,2\n")
    up = finished(manager(LocalFileConnConf(), None, source, node, [str(tmp_path / "r")], "in/", str(tmp_path) + "/"))
    worker.wait_idle()
    assert isinstance(up.handler, th.LocalToCloudFileTransferHandler)
    copy = finished(manager(source, node, target, None, ["in/"], "copy/", "in/"))
    assert isinstance(copy.handler, th.CloudToCloudFileTransferHandler)
    down = finished(manager(target, node, LocalFileConnConf(), None, ["copy/"], str(tmp_path / "dl"), "copy/"))
    assert isinstance(down.handler, th.CloudToLocalFileTransferHandler)
    assert (tmp_path / "dl/r/a.csv").read_bytes() == b"1,2\n"

    worker.files["/w/out/z.txt"] = (b"zz", 3.0)
    same = finished(manager(WorkerFileConnConf(), node, WorkerFileConnConf(), node, ["/w/out"], "/w/copy", "/w/"))
    assert isinstance(same.handler, th.WorkerToSameWorkerFileTransferHandler) and "/w/copy/out/z.txt" in worker.files
    to_cloud = finished(manager(WorkerFileConnConf(), node, target, None, ["/w/out"], "fromworker/", "/w/"))
    assert isinstance(to_cloud.handler, th.NodeToCloudFileTransferHandler)
    assert s3.get_object(Bucket=target.s3_bucket, Key="fromworker/out/z.txt")["Body"].read() == b"zz"


@pytest.mark.timeout(60)
@pytest.mark.parametrize("kind", user_folders.KINDS)
def test_an_upload_of_a_folder_to_object_storage_sends_only_its_own_files(node, node_api, worker, s3, bucket_conf,
                                                                          tmp_path, halvora_caplog, kind):
    bucket = bucket_conf()
    folder = tmp_path / "code"
    (folder / "sub").mkdir(parents=True)
    (folder / "good.py").write_bytes(b"good")
    (folder / "sub" / "deep.py").write_bytes(b"deep")
    user_folders.plant(folder, kind)
    finished(manager(LocalFileConnConf(), None, bucket, node, [str(folder)], "in/", str(tmp_path) + "/"))
    worker.wait_idle()
    listed = s3.list_objects_v2(Bucket=bucket.s3_bucket)["Contents"]
    assert {o["Key"]: s3.get_object(Bucket=bucket.s3_bucket, Key=o["Key"])["Body"].read() for o in listed} == {
        "in/code/good.py": b"good", "in/code/sub/deep.py": b"deep"}
    words = [r.getMessage() for r in halvora_caplog.records if r.levelno == logging.WARNING]
    assert words and all(w.startswith(("Skipping link outside upload folder: ", "skipping ")) for w in words)


def test_a_new_manager_contacts_nothing(node_api):
    transfer = manager(LocalFileConnConf(), None, WorkerFileConnConf(), None, [], "/w")
    assert (transfer.status, transfer.handler, transfer.on_file_package_transferred) == (Status.INITIAL, None, None)
    assert node_api.created == []


@pytest.mark.parametrize("source, source_node, target, target_node", [
    (LocalFileConnConf(), None, WorkerFileConnConf(), None),      # the upload's worker is missing
    (WorkerFileConnConf(), None, LocalFileConnConf(), None),
    (WorkerFileConnConf(), None, WorkerFileConnConf(), None),     # node check passes, presence check fails
])
def test_missing_nodes_are_refused_before_any_worker(node_api, source, source_node, target, target_node):
    transfer = manager(source, source_node, target, target_node, [], "/w", "")
    with pytest.raises(AssertionError):
        transfer.get_ready()
    with pytest.raises(AssertionError):
        transfer.transfer()
    assert (transfer.status, transfer.handler, node_api.created) == (Status.INITIAL, None, [])


@pytest.mark.parametrize("answer, text", [
    ((None, None, OPResult(error=True, msg="no capacity")), "no capacity"),
    ((None, None, OPResult(success=True)), "Could not create connection. (node_socket)"),
])
def test_worker_process_refusals(node, node_api, answer, text):
    node_api.refuse = answer
    transfer = manager(WorkerFileConnConf(), node, LocalFileConnConf(), None, [], "/t")
    with pytest.raises(ConnectionError) as refused:
        transfer.get_ready()
    assert refused.value.args == (text,)


def test_unknown_type_is_not_implemented(node_api):
    transfer = manager(LocalFileConnConf(), None, LocalFileConnConf(), None, [], "/t")
    transfer.file_transfer_def.file_transfer_type = 42
    with pytest.raises(NotImplementedError, match="^File transfer type: 42 not supported.$"):
        transfer.get_ready()
    assert node_api.created == []


def test_failing_loads_leave_the_status(node, node_api, worker):
    worker.script.append([frame(NO_BODY, result_footer("error", "listing failed"))])
    transfer = manager(WorkerFileConnConf(), node, LocalFileConnConf(), None, ["/w/a"], "/t", "/w/")
    result = transfer.transfer()
    assert (result.error, result.msg) == (True, "Couldn't start transfer. FileTransfer is not ready.")
    assert transfer.status is Status.INITIAL and transfer.handler.target_file_status_list is None
    assert len(node_api.created) == 1

    worker.files["/w/a"] = (b"a", 1.0)
    assert transfer.get_ready().success and transfer.status is Status.READY
    worker.script.append([frame(NO_BODY, result_footer("error", "gone"))])
    assert transfer.get_ready().success is False and transfer.status is Status.READY  # stays ready, new handler


def test_a_failing_transfer_is_reported_not_raised(node_api, tmp_path, halvora_caplog):
    transfer = manager(LocalFileConnConf(), None, LocalFileConnConf(), None, [str(tmp_path / "gone")],
                       str(tmp_path / "t"), str(tmp_path))
    assert transfer.get_ready().success
    result = transfer.transfer()
    assert result.error and transfer.status is Status.STOPPED_WITH_ERROR
    assert result.msg.startswith("Transfer stopped with error") and "FileNotFoundError" in result.msg + result.details
    errors = [r for r in halvora_caplog.records if r.levelname == "ERROR" and r.name == "halvora.core"]
    assert [r.getMessage() for r in errors] == ["Transfer stopped with error"] and errors[0].exc_info

    (tmp_path / "gone").write_bytes(b"back")
    result = transfer.transfer()  # the old listing still says missing
    assert result.error and transfer.status is Status.STOPPED_WITH_ERROR
    assert transfer.get_ready().success and transfer.transfer().success and transfer.status is Status.FINISHED


def test_progress_callback_that_raises_stops_with_error(node, node_api, worker, tmp_path):
    (tmp_path / "f").write_bytes(b"data")
    transfer = FileTransferManager(FileTransferDef(LocalFileConnConf(), None, WorkerFileConnConf(), node,
                                                   [str(tmp_path / "f")], "/w/", str(tmp_path)),
                                   lambda path, n: 1 / 0)
    transfer.get_ready()
    result = transfer.transfer()
    assert result.error and transfer.status is Status.STOPPED_WITH_ERROR and "ZeroDivisionError" in result.details


def test_handlers_get_the_managers_callback_and_the_definition(node, node_api, tmp_path):
    seen = []
    transfer = FileTransferManager(FileTransferDef(LocalFileConnConf(), None, LocalFileConnConf(), None,
                                                   [], str(tmp_path), "", False), seen.append)
    handler = transfer._get_handler()
    assert transfer.handler is None
    assert (handler.on_file_package_transferred, handler.skip_unmodified_files, handler.source_path_to_cut) == \
        (seen.append, False, "")


@pytest.mark.parametrize("make, kinds, node_side, want_type", [
    (FileTransferManagerFactory.create_download_from_worker_file_transfer_manager,
     (WorkerFileConnConf, LocalFileConnConf), "source_node", FileTransferType.NODE_TO_LOCAL),
    (FileTransferManagerFactory.create_upload_to_worker_file_transfer_manager,
     (LocalFileConnConf, WorkerFileConnConf), "target_node", FileTransferType.LOCAL_TO_NODE),
])
def test_one_file_managers(node, make, kinds, node_side, want_type):
    first, second = make(file_path="/data/x/book.hlv", target_dir_path="/t", node=node), make("/data/x/book.hlv", "/t", node)
    definition = first.file_transfer_def
    assert (first.status, first.handler, first.on_file_package_transferred) == (Status.INITIAL, None, None)
    assert (type(definition.source_conn_conf), type(definition.target_conn_conf)) == kinds
    assert getattr(definition, node_side) is node and definition.file_transfer_type is want_type
    assert (definition.source_path_list, definition.source_path_to_cut, definition.skip_unmodified_files) == \
        (["/data/x/book.hlv"], "/data/x", False)
    assert second is not first and second.file_transfer_def.source_conn_conf is not definition.source_conn_conf
    assert make("/book.hlv", "/t", node).file_transfer_def.source_path_to_cut == "/"
    assert make("book.hlv", "/t", node).file_transfer_def.source_path_to_cut == ""


def test_one_file_round_trip_lands_in_the_target_folder(node, node_api, worker, tmp_path):
    (tmp_path / "book.hlv").write_bytes(b"zip")
    up = FileTransferManagerFactory.create_upload_to_worker_file_transfer_manager(str(tmp_path / "book.hlv"), "/w/books", node)
    up.get_ready()
    assert up.transfer().success and up.handler.target_file_status_list[0].file_path == "/w/books/book.hlv"
    worker.wait_idle()
    down = FileTransferManagerFactory.create_download_from_worker_file_transfer_manager("/w/books/book.hlv",
                                                                                       str(tmp_path / "dl"), node)
    down.get_ready()
    assert down.transfer().success
    assert down.handler.target_file_status_list[0].file_path == str(tmp_path / "dl/book.hlv")
    assert (tmp_path / "dl/book.hlv").read_bytes() == b"zip"
