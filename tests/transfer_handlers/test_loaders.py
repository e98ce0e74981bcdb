"""File status loaders: this machine, the loopback worker, and S3 through the worker."""
import os
from datetime import datetime, timedelta, timezone

import pytest

from fakes.worker_wire import NO_BODY, frame, response_json, result_footer
from halvoracore.transfer_handlers import (CloudFileStatusLoader, LocalFileStatusLoader, ObjectStorageMeta,
                                           WorkerFileStatusLoader)


def rows(statuses):
    return [(s.file_path, s.file_size, s.file_epoch) for s in statuses]


def test_local_listing_path_after_path(tmp_path):
    (tmp_path / "d" / "sub").mkdir(parents=True)
    for name, data in [("d/b.txt", b"bb"), ("d/a.txt", b"a"), ("d/sub/c.txt", b"ccc"), ("d/x.pyc", b"x")]:
        (tmp_path / name).write_bytes(data)
    os.utime(tmp_path / "d/a.txt", (1700000000.5, 1700000000.5))
    missing = str(tmp_path / "nope")
    result, statuses = LocalFileStatusLoader().load([str(tmp_path / "d"), missing, str(tmp_path / "d/a.txt")])
    assert result.success and result.msg is None
    got = rows(statuses)
    assert [p for p, _, _ in got] == [str(tmp_path / n) for n in ("d/a.txt", "d/b.txt", "d/sub/c.txt")] + \
        [missing, str(tmp_path / "d/a.txt")]
    assert got[0][1:] == (1, 1700000000.5) and got[3][1:] == (-1, -1.0)
    empty_result, empty = LocalFileStatusLoader().load([])
    assert empty_result.success and empty == []


def test_worker_listing_one_request_for_all_paths(socket, worker):
    worker.files["/w/in/a.csv"] = (b"abc", 1700000000.25)
    worker.files["/w/in/sub/b.csv"] = (b"b", 1700000001.0)
    result, statuses = WorkerFileStatusLoader(socket).load(["/w/in", "/w/none"])
    assert result.success
    assert rows(statuses) == [("/w/in/a.csv", 3, 1700000000.25), ("/w/in/sub/b.csv", 1, 1700000001.0),
                              ("/w/none", -1, -1.0)]
    assert len(worker.received) == 1 and socket.webs.connected  # the loader leaves the socket connected


@pytest.mark.parametrize("reply, want_success", [
    (frame(response_json("GetFileStatus"), result_footer()), True),                       # no list at all
    (frame(response_json("GetFileStatus", file_status_list=[]), result_footer()), True),
    (frame(NO_BODY, result_footer("error", "disk gone")), False),
])
def test_worker_listing_without_records(socket, worker, reply, want_success):
    worker.script.append([reply])
    result, statuses = WorkerFileStatusLoader(socket).load(["/w"])
    assert result.success is want_success and statuses == []


def test_worker_listing_of_an_unreachable_worker(node):
    from halvoracore.node_socket import WebSocketClient

    socket = WebSocketClient(node, process_id=9999, client_timeout_sec=1)  # nobody listens on 59999
    result, statuses = WorkerFileStatusLoader(socket).load(["/w"])
    assert result.error and result.msg.startswith("Could not run GetFileStatus API") and statuses == []


def meta(key=None, size=None, modified=None, children=None, folder=False):
    record = ObjectStorageMeta(key=key, size=size, last_modified=modified, is_folder=folder)
    record.children = children
    return record


def test_cloud_tree_flattened_depth_first():
    loader = CloudFileStatusLoader(None, None)
    tree = [meta("A/", folder=True, children=[meta("A/a1", 1), meta("A/B/", folder=True, children=[meta("A/B/b1", 2)]),
                                              meta("A/C/", folder=True)]),
            meta("x", 3)]
    assert rows(loader._convert_recursive(tree)) == [("A/a1", 1, 0.0), ("A/B/b1", 2, 0.0), ("x", 3, 0.0)]
    assert rows([loader._convert_to_file_status(meta())]) == [("?", 0, 0.0)]


def test_cloud_epoch_is_the_absolute_instant(monkeypatch):
    import time

    instant = datetime(2024, 1, 2, 3, 4, 5, 250000, tzinfo=timezone(timedelta(hours=5)))
    epochs = set()
    for zone in ("UTC", "America/New_York", "Asia/Tokyo"):
        monkeypatch.setenv("TZ", zone)
        time.tzset()
        epochs.add(CloudFileStatusLoader._convert_to_file_status(meta("k", 1, instant)).file_epoch)
    monkeypatch.delenv("TZ")
    time.tzset()
    assert epochs == {instant.timestamp()}


def test_cloud_listing_through_the_worker(socket, worker, s3, bucket_conf):
    conf = bucket_conf()
    for key, body in [("data/2024/a.csv", b"aa"), ("data/2024/deep/b.csv", b"b"), ("other/c.csv", b"c")]:
        s3.put_object(Bucket=conf.s3_bucket, Key=key, Body=body)
    result, statuses = CloudFileStatusLoader(socket, conf).load(["data/", "other/c.csv"])
    assert result.success
    assert [(p, n) for p, n, _ in rows(statuses)] == [("data/2024/a.csv", 2), ("data/2024/deep/b.csv", 1),
                                                      ("other/c.csv", 1)]
    assert all(abs(e - datetime.now().timestamp()) < 120 for _, _, e in rows(statuses))
    assert CloudFileStatusLoader(socket, conf).load([])[1] == []


def test_cloud_listing_stops_at_the_first_failure(socket, worker):
    listing = frame(response_json("GetObjectStorageMeta", meta_list=[{"key": "p1/a", "size": 4}]), result_footer())
    worker.script.extend([[listing], [frame(NO_BODY, result_footer("error", "denied"))]])
    result, statuses = CloudFileStatusLoader(socket, None).load(["p1/", "p2/", "p3/"])
    assert (result.error, result.msg) == (True, "denied")
    assert rows(statuses) == [("p1/a", 4, 0.0)] and len(worker.received) == 2


def test_cloud_success_without_meta_list_is_refused(socket, worker):
    worker.script.append([frame(NO_BODY, result_footer())])
    with pytest.raises(AssertionError):
        CloudFileStatusLoader(socket, None).load(["p/"])
