"""File transfers against a worker that misbehaves, on each road a notebook
takes to it: the socket client, the worker API (a process per transfer) and
the worker handle (the transfer manager and its handlers)."""
import contextlib
import json
import logging
import os
import re
import threading
import time
from pathlib import Path

import lz4.frame
import pytest

from fakes import cloud_manager_stand_in, user_folders
from fakes.worker_service import FakeWorker
from fakes.worker_wire import HANDLERS

BACKGROUND = ("(_add_to_process_pool_async)", "(_kill_process_sync)", "(_kill_processes_sync)")
CUT = "/w/out"


def settle():
    for thread in threading.enumerate():
        if thread.name.endswith(BACKGROUND):
            thread.join(10)


def await_parts(fake, count):
    """Waits until the worker has stored `count` uploaded parts.

    A part of an upload whose end the worker never confirmed is stored all
    the same, maybe after the client has given up: within the test that sent
    it, not in the files of the next one.
    """
    deadline = time.monotonic() + 5
    while len(fake.uploaded_parts) < count and time.monotonic() < deadline:
        time.sleep(0.01)


class Road:
    """One way to the worker: downloads of worker files below CUT into a
    folder, uploads of local files into a worker folder."""

    def __init__(self, kind, fake, node):
        self.kind, self.fake, self.node = kind, fake, node

    def download(self, paths, folder, skip=False):
        from halvoracore.node_api import node_api_glbl
        from halvoracore.node_socket import WebSocketClient
        from halvoracore.worker_pool import Worker

        try:
            if self.kind == "client":
                WebSocketClient(self.node, 0).api_download_files(paths, str(folder), CUT, False, skip)
            elif self.kind == "api":
                node_api_glbl.download_files(paths, str(folder), CUT, skip_unmodified_files=skip, node=self.node)
            else:
                handle = Worker(None)
                handle.assign_node(self.node)
                handle.download_files(",".join(paths), str(folder))
        finally:
            settle()

    def upload(self, paths, cut, target):
        from halvoracore.node_api import node_api_glbl
        from halvoracore.node_socket import WebSocketClient
        from halvoracore.worker_pool import Worker

        try:
            if self.kind == "client":
                client = WebSocketClient(self.node, 0)
                client.api_upload_files(paths, target, cut, False, False)
                client.api_stop_multipart_app_to_node()
            elif self.kind == "api":
                node_api_glbl.upload_files(paths, target, cut, skip_unmodified_files=False, node=self.node)
            else:
                handle = Worker(None)
                handle.assign_node(self.node)
                handle.upload_files(",".join(paths), target)
        finally:
            settle()

    def upload_folder(self, folder, target):
        """The folder's files below `target`, each under the folder's own name."""
        from halvoracore.node_api import node_api_glbl
        from halvoracore.node_socket import WebSocketClient
        from halvoracore.worker_pool import Worker

        cut = os.path.dirname(folder)
        try:
            if self.kind == "client":
                client = WebSocketClient(self.node, 0)
                client.api_upload_files([folder], target, cut, True, False)
                client.api_stop_multipart_app_to_node()
            elif self.kind == "api":
                node_api_glbl.upload_files([folder], target, cut, recursive=True, skip_unmodified_files=False,
                                           node=self.node)
            else:
                handle = Worker(None)
                handle.assign_node(self.node)
                handle.upload_files(folder, target)
        finally:
            settle()


@pytest.fixture(scope="module")
def loopback_worker():
    """One node service for the module: stopping one takes longer than a transfer."""
    fake = FakeWorker.node_service()
    yield fake
    fake.close()


@pytest.fixture(params=["client", "api", "worker"])
def road(request, monkeypatch, loopback_worker):
    from halvoracore.cloud_model import CloudNode, CloudRegion
    from halvoracore.wire_protocol import SysCmd

    cloud_manager_stand_in.install(monkeypatch)
    fake = loopback_worker
    fake.reset()
    monkeypatch.setattr(SysCmd, "INTERNAL_PORT_RANGE_BEGIN", fake.base_port)
    region = CloudRegion("local", "container", "Local container", "local")
    yield Road(request.param, fake, CloudNode(region, "i-1", None, "u-1", "w-1", "127.0.0.1", port=fake.base_port))
    settle()


def listing_of(records):
    """A GetFileStatus handler that answers `records` whatever is asked."""
    from fakes.worker_wire import frame, response_json, result_footer

    return lambda worker, request: [frame(response_json("GetFileStatus", file_status_list=records), result_footer())]


@pytest.fixture
def two_files(road, tmp_path):
    """Two worker files of 10 bytes in parts of 4, and older local copies of both."""
    road.fake.files[CUT + "/a.bin"] = (b"0123456789", 1700000000.0)
    road.fake.files[CUT + "/b.bin"] = (b"abcdefghij", 1700000000.0)
    folder = tmp_path / "dl"
    folder.mkdir()
    (folder / "a.bin").write_bytes(b"old a")
    (folder / "b.bin").write_bytes(b"old b")
    return folder


def test_a_whole_download_with_nested_and_empty_files(road, tmp_path):
    road.fake.files[CUT + "/a.bin"] = (b"0123456789", 1700000000.0)
    road.fake.files[CUT + "/e.bin"] = (b"", 1600000000.0)
    road.fake.files[CUT + "/sub/c.bin"] = (b"abc", 1700000000.0)
    road.download([CUT + "/a.bin", CUT + "/e.bin", CUT + "/sub/c.bin"], tmp_path / "dl")
    assert (tmp_path / "dl" / "a.bin").read_bytes() == b"0123456789"
    assert (tmp_path / "dl" / "e.bin").read_bytes() == b""
    assert os.path.getmtime(tmp_path / "dl" / "e.bin") == 1600000000.0
    assert (tmp_path / "dl" / "sub" / "c.bin").read_bytes() == b"abc"


# The second file of two breaks in every way a worker can break it; whatever
# the road, the download fails and the second file keeps its old copy.
@pytest.mark.parametrize("fault", [
    ("stream", "overlong"), ("stream", "stray"), ("stream", "early_stop"), ("stream", "cut"),
    ("cut", (4, 1000)), ("cut", (4, 1011)), ("cut", (4, None)), ("cut", (1, None)), ("drop", None),
])
def test_a_broken_stream_fails_and_keeps_the_old_copy(road, two_files, fault):
    road.fake.faults["DownloadFiles"] = fault
    with pytest.raises(Exception):
        road.download([CUT + "/a.bin", CUT + "/b.bin"], two_files)
    assert (two_files / "b.bin").read_bytes() == b"old b"
    assert (two_files / "a.bin").read_bytes() in (b"old a", b"0123456789")
    assert sorted(os.listdir(two_files)) == ["a.bin", "b.bin"]


@pytest.mark.parametrize("now, error", [
    (b"0123456789XY", "more than the 10 bytes listed"),
    (b"0123", "is incomplete: 4 of 10 bytes arrived"),
    (b"", "is incomplete: 0 of 10 bytes arrived"),
    (None, "No such file or folder"),
])
def test_a_file_that_changes_after_its_listing(road, two_files, monkeypatch, now, error):
    listing = HANDLERS["GetFileStatus"]

    def listed_then_changed(worker, request):
        replies = listing(worker, request)
        if now is None:
            del worker.files[CUT + "/a.bin"]
        else:
            worker.files[CUT + "/a.bin"] = (now, 1700000000.0)
        return replies

    monkeypatch.setitem(HANDLERS, "GetFileStatus", listed_then_changed)
    with pytest.raises(Exception, match=error):
        road.download([CUT + "/a.bin"], two_files)
    assert (two_files / "a.bin").read_bytes() == b"old a"
    assert sorted(os.listdir(two_files)) == ["a.bin", "b.bin"]


@pytest.mark.parametrize("record, error", [
    ({"file_path": CUT + "/../../../../../../../tmp/escape.bin"}, "would be stored outside the target folder"),
    ({"file_size": None}, "The listing of /w/out/a.bin is malformed: its size is None"),
    ({"file_size": "10"}, "The listing of /w/out/a.bin is malformed: its size is '10'"),
    ({"file_epoch": None}, "The listing of /w/out/a.bin is malformed: its time is None"),
    ({"file_epoch": float("nan")}, "The listing of /w/out/a.bin is malformed: its time is nan"),
    ({"file_size": 4}, "more than the 4 bytes listed"),
    ({"file_size": -1}, "it was listed as missing"),
    ({"file_path": CUT + "/..\\..\\a.bin"},
     "Refused the listing of /w/out/..\\..\\a.bin: it is not a requested path or below one"),
])
def test_a_listing_that_lies_is_refused(road, two_files, monkeypatch, record, error):
    listed = {"file_path": CUT + "/a.bin", "file_size": 10, "file_epoch": 1700000000.0, **record}
    monkeypatch.setitem(HANDLERS, "GetFileStatus", listing_of([listed]))
    with pytest.raises(Exception, match=re.escape(error)):
        road.download([CUT + "/a.bin"], two_files)
    assert (two_files / "a.bin").read_bytes() == b"old a"
    assert sorted(os.listdir(two_files)) == ["a.bin", "b.bin"]
    assert not (Path("/tmp") / "escape.bin").exists()


def tree(folder):
    """Every file below the folder with its bytes."""
    return {str(p.relative_to(folder)): p.read_bytes() for p in Path(folder).rglob("*") if p.is_file()}


USER_FILES = {"report.csv": b"mine", "notes.txt": b"mine", ".profile": b"mine", "a.csv": b"mine"}
WORKER_FILES = {"/w/out/report.csv": b"r,1", "/w/out/notes.txt": b"theirs", "/w/out/.profile": b"theirs",
                "/w/other/run.sh": b"theirs", "/w/outside/x.bin": b"theirs"}


# A worker that lists more than was asked, names a file this system cannot
# store, or passes over a file it lists as missing.  Whatever the road, the
# download fails naming the file; a refusal comes before anything is written
# or asked for, and a failure afterwards has written only what was asked.
@pytest.mark.parametrize("files, asked, fault, error, landed", [
    (WORKER_FILES, ["/w/out/report.csv"], ("stream", "plant"),
     "Refused the listing of /w/other/run.sh: it is not a requested path or below one", None),
    ({"/w/out/a.bin": b"a", "/w/outside/x.bin": b"theirs"}, ["/w/out"], ("stream", "plant"),
     "Refused the listing of /w/outside/x.bin: it is not a requested path or below one", None),
    ({"/w/out/sub/a.bin": b"a", "/w/out/sub/../notes.txt": b"theirs"}, ["/w/out/sub"], None,
     "Refused the listing of /w/out/sub/../notes.txt: it is not a requested path or below one", None),
    ({"/w/out/a.csv": b"good", "/w/out/a.csv\0.sh": b"evil"}, ["/w/out"], None,
     "Refused the listing of '/w/out/a.csv\\x00.sh': its name holds a character that cannot be stored", None),
    ({"/w/out/a.csv": b"good", "/w/out/b\udcff.csv": b"evil"}, ["/w/out"], None,
     "Refused the listing of '/w/out/b\\udcff.csv': its name holds a character that cannot be stored", None),
    ({"/w/out/a.csv": b"good"}, ["/w/out/a.csv", "/w/out/gone.csv"], ("stream", "quiet_missing"),
     "/w/out/gone.csv is missing on the worker", {"a.csv": b"good"}),
])
def test_a_worker_gets_only_what_was_asked_written(road, tmp_path, files, asked, fault, error, landed):
    folder = tmp_path / "dl"
    folder.mkdir()
    for name, data in USER_FILES.items():
        (folder / name).write_bytes(data)
    road.fake.files.update({path: (data, 1700000000.0) for path, data in files.items()})
    if fault:
        road.fake.faults["DownloadFiles"] = fault
    asked_before = len(road.fake.requests_named("DownloadFiles"))
    with pytest.raises(Exception, match=re.escape(error)):
        road.download(asked, folder)
    assert tree(folder) == {**USER_FILES, **(landed or {})} and os.listdir(tmp_path) == ["dl"]
    if landed is None:
        assert len(road.fake.requests_named("DownloadFiles")) == asked_before


def test_an_honest_worker_writes_what_was_asked(road, tmp_path):
    folder = tmp_path / "dl"
    folder.mkdir()
    for name, data in USER_FILES.items():
        (folder / name).write_bytes(data)
    road.fake.files.update({path: (data, 1700000000.0) for path, data in WORKER_FILES.items()})
    road.download(["/w/out/report.csv"], folder)
    assert tree(folder) == {**USER_FILES, "report.csv": b"r,1"}


def test_a_file_missing_on_both_sides_is_an_error(road, tmp_path):
    if road.kind == "worker":
        pytest.skip("the worker handle never skips unchanged files")
    with pytest.raises(SystemError, match="^Cloud not download files. No such file or folder: /w/out/none.bin$"):
        road.download([CUT + "/none.bin"], tmp_path, skip=True)
    assert os.listdir(tmp_path) == []


def test_links_in_the_destination(road, tmp_path):
    """A destination folder that is itself a link is the user's: it is followed.
    A link at a target is replaced, a link to a folder below it is refused."""
    road.fake.files[CUT + "/t.bin"] = (b"new", 1700000000.0)
    road.fake.files[CUT + "/sub/a.bin"] = (b"0123456789", 1700000000.0)
    outside, real = tmp_path / "outside", tmp_path / "real"
    outside.mkdir()
    real.mkdir()
    (outside / "t.bin").write_bytes(b"precious")
    (tmp_path / "dl").symlink_to(real)
    (real / "t.bin").symlink_to(outside / "t.bin")
    (real / "sub").symlink_to(outside)
    with pytest.raises(Exception, match="Refused to write /w/out/sub/a.bin through the link "):
        road.download([CUT + "/t.bin", CUT + "/sub/a.bin"], tmp_path / "dl")
    assert (real / "t.bin").read_bytes() == b"new" and not (real / "t.bin").is_symlink()
    assert sorted(os.listdir(outside)) == ["t.bin"] and (outside / "t.bin").read_bytes() == b"precious"


def test_an_upload_creates_empty_files_too(road, tmp_path):
    (tmp_path / "a.bin").write_bytes(b"abc")
    (tmp_path / "e.bin").write_bytes(b"")
    road.upload([str(tmp_path / "a.bin"), str(tmp_path / "e.bin")], str(tmp_path), "/w/in")
    # The loopback worker confirms the end of the stream before it has stored every part.
    deadline = time.monotonic() + 5
    while len(road.fake.files) < 2 and time.monotonic() < deadline:
        time.sleep(0.01)
    assert road.fake.files["/w/in/a.bin"][0] == b"abc" and road.fake.files["/w/in/e.bin"][0] == b""


# A folder holding an entry that must stay home: a link out of it, a loop,
# a FIFO, a socket or a broken link.  Every road ends, having sent the
# folder's own files and nothing else.
@pytest.mark.timeout(60)
@pytest.mark.parametrize("kind", user_folders.KINDS)
def test_an_upload_of_a_folder_sends_only_its_own_files(road, tmp_path, halvora_caplog, kind):
    folder = tmp_path / "code"
    (folder / "sub").mkdir(parents=True)
    (folder / "good.py").write_bytes(b"good")
    (folder / "sub" / "deep.py").write_bytes(b"deep")
    user_folders.plant(folder, kind)
    road.upload_folder(str(folder), "/w/in")
    want = {"/w/in/code/good.py": b"good", "/w/in/code/sub/deep.py": b"deep"}
    deadline = time.monotonic() + 5
    while len(road.fake.files) < len(want) and time.monotonic() < deadline:
        time.sleep(0.01)
    assert {path: bytes(data) for path, (data, _) in road.fake.files.items()} == want
    if road.kind == "worker" and kind == "link_to_folder_outside":
        return  # the worker handle's walk does not enter linked folders, so it has nothing to say
    assert any(r.getMessage().endswith(("bad.py", "hop", "bad.py/secret.py")) and r.levelno == logging.WARNING
               for r in halvora_caplog.records)


@pytest.mark.timeout(60)
def test_a_fifo_named_among_the_files_is_passed_over(road, tmp_path, halvora_caplog):
    (tmp_path / "good.bin").write_bytes(b"g")
    os.mkfifo(tmp_path / "pipe.bin")
    road.upload([str(tmp_path / "good.bin"), str(tmp_path / "pipe.bin")], str(tmp_path), "/w/in")
    deadline = time.monotonic() + 5
    while not road.fake.files and time.monotonic() < deadline:
        time.sleep(0.01)
    assert {path: bytes(data) for path, (data, _) in road.fake.files.items()} == {"/w/in/good.bin": b"g"}
    assert f"skipping non-regular file: {tmp_path / 'pipe.bin'}" in halvora_caplog.messages


@pytest.mark.parametrize("name", ["..\\evil.bin", "a:..:..:evil.bin", "sub\\..\\..\\evil.bin"])
def test_upload_names_that_climb_out_send_nothing(road, tmp_path, name):
    (tmp_path / "good.bin").write_bytes(b"g")
    (tmp_path / name).write_bytes(b"x")
    with pytest.raises(Exception, match="would be stored outside "):
        road.upload([str(tmp_path / "good.bin"), str(tmp_path / name)], str(tmp_path), "/w/in")
    assert road.fake.files == {} and road.fake.uploaded_parts == []


MB = 1024 * 1024


# A local file that changes between its chunks (read 1 MiB at a time) would
# reach the worker torn; every road fails naming it.  Unchanged, it arrives whole.
@pytest.mark.parametrize("change", [
    None,
    lambda path: path.write_bytes(b"n" * (MB + MB // 2)),             # truncated and rewritten shorter
    lambda path: path.write_bytes(b"n" * (3 * MB)),                   # rewritten in place, same size
    lambda path: path.open("ab").write(b"more"),                      # grown
    lambda path: os.truncate(path, MB),                               # cut at the chunk already sent
])
def test_a_file_that_changes_while_it_is_uploaded(road, tmp_path, monkeypatch, change):
    from halvoracore.core_settings import core_settings_glbl

    source = tmp_path / "big.bin"
    source.write_bytes(b"o" * (3 * MB))
    os.utime(source, (1700000000.0, 1700000000.0))
    reads = []

    def chunk_mb(settings):
        reads.append(1)
        if len(reads) == 2 and change:
            change(source)
        return 1

    monkeypatch.setattr(type(core_settings_glbl), "cloud__upload_chunk_mb", property(chunk_mb))
    if change is None:
        road.upload([str(source)], str(tmp_path), "/w/in")
        road.fake.wait_idle()
        deadline = time.monotonic() + 5
        while len(road.fake.files.get("/w/in/big.bin", (b"",))[0]) < 3 * MB and time.monotonic() < deadline:
            time.sleep(0.01)
        assert road.fake.files["/w/in/big.bin"] == (b"o" * (3 * MB), 1700000000.0)
        return
    with pytest.raises(Exception, match=re.escape(f"{source} changed while it was being uploaded")):
        road.upload([str(source)], str(tmp_path), "/w/in")


def test_an_upload_end_never_confirmed_fails(road, tmp_path):
    (tmp_path / "a.bin").write_bytes(b"abc")
    road.fake.faults["UploadFiles"] = ("unconfirmed_end", None)
    with pytest.raises(Exception, match="The worker did not confirm the end of the upload"):
        road.upload([str(tmp_path / "a.bin")], str(tmp_path), "/w/in")
    await_parts(road.fake, 1)


def test_transfers_that_fail_leave_no_process(road, tmp_path):
    road.fake.files[CUT + "/a.bin"] = (b"0123456789", 1700000000.0)
    (tmp_path / "a.bin").write_bytes(b"abc")

    def round_of_transfers():
        for fault in [None, ("stream", "cut"), ("cut", (1, None)), ("stream", "overlong")]:
            road.fake.faults = {"DownloadFiles": fault} if fault else {}
            with contextlib.suppress(Exception):
                road.download([CUT + "/a.bin"], tmp_path / "dl")
        for fault in [None, ("unconfirmed_end", None)]:
            road.fake.faults = {"UploadFiles": fault} if fault else {}
            with contextlib.suppress(Exception):
                road.upload([str(tmp_path / "a.bin")], str(tmp_path), "/w/in")

    round_of_transfers()
    alive = len(road.fake.processes)
    for _ in range(3):
        round_of_transfers()
    assert len(road.fake.processes) == alive
    await_parts(road.fake, 4 * 2)


@pytest.mark.parametrize("name", ["GetFileStatus", "DownloadFiles"])
def test_a_silent_worker_meets_the_time_limit(road, tmp_path, monkeypatch, name):
    from halvoracore.core_types import CoreDef

    monkeypatch.setattr(CoreDef, "API_DEFAULT_TIMEOUT_SEC", 1)
    road.fake.files[CUT + "/a.bin"] = (b"0123456789", 1700000000.0)
    road.fake.silence(name)
    started = time.monotonic()
    with pytest.raises(Exception, match="Timed out after"):
        road.download([CUT + "/a.bin"], tmp_path / "dl")
    assert time.monotonic() - started < 15


LZ4 = {"COMPRESSION": "lz4"}


@pytest.mark.parametrize("part, framing, error", [
    (lz4.frame.compress(bytes(64 << 20), store_size=False), LZ4, "expands to more than the limit of 1048576 bytes"),
    (lz4.frame.compress(bytes(64 << 20)), LZ4, "expands to more than the limit of 1048576 bytes"),
    (b"x" * (2 << 20), {}, "is larger than the limit of 2097152 bytes"),
])
def test_a_part_past_the_message_bounds_is_refused(road, two_files, monkeypatch, part, framing, error):
    from fakes.worker_wire import NO_BODY, TAG, frame, result_footer
    from halvoracore.core_settings import core_settings_glbl

    settings = type(core_settings_glbl)
    monkeypatch.setattr(settings, "network__max_message_mb", property(lambda s: 2))
    monkeypatch.setattr(settings, "network__max_expanded_mb", property(lambda s: 1))
    footer = {"NODE_PATH": CUT + "/a.bin", **framing}
    stop = frame(NO_BODY, result_footer(STOP_MULTI_PART_NODE_TO_APP=True))
    monkeypatch.setitem(HANDLERS, "DownloadFiles",
                        lambda worker, request: [part + (TAG + json.dumps(footer) + TAG).encode(), stop])
    with pytest.raises(Exception, match=error):
        road.download([CUT + "/a.bin"], two_files)
    assert (two_files / "a.bin").read_bytes() == b"old a"
