"""Local folder trees as ObjectStorageMeta records: order, depth, hidden entries, roots, workers, permissions."""
import ctypes
import datetime
import json
import os
import subprocess
import sys
import time

import pytest

import halvoracore.core_types as core_types
import halvoracore.util as util
from halvoracore.file_tree import LocalFileMetaTree
from halvoracore.wire_messages import StorageMetaChildrenLoadStatus
from tests.conftest import REPO


def flat(records):
    """(key, name, prefix, is_folder, level, size, expanded) of every record, depth first."""
    rows = []
    for r in records:
        expanded = r.children_loaded is StorageMetaChildrenLoadStatus.LOADED
        assert (r.children is not None) is expanded
        rows.append((r.key, r.name, r.prefix, r.is_folder, r.level, r.size, expanded))
        rows.extend(flat(r.children or []))
    return rows


@pytest.fixture
def tree(tmp_path):
    root = tmp_path / "root"
    (root / "Alpha" / "deep").mkdir(parents=True)
    (root / ".cache").mkdir()
    (root / "empty").mkdir()
    (root / "beta.txt").write_text("bb")
    (root / "alpha.txt").write_text("a")
    (root / ".cache" / "c").write_text("c")
    (root / "Alpha" / "in.txt").write_text("iii")
    (root / "Alpha" / "deep" / "x").write_text("x")
    os.symlink(".", root / "loop")
    return root


def test_listing_order_hidden_and_default_depth(tree):
    r = str(tree)
    assert flat(LocalFileMetaTree().get_tree(r + "/")) == [
        (r + "/Alpha", "Alpha", r, True, 0, None, True),
        (r + "/Alpha/deep", "deep", r + "/Alpha", True, 1, None, False),
        (r + "/Alpha/in.txt", "in.txt", r + "/Alpha", False, 1, 3, False),
        (r + "/alpha.txt", "alpha.txt", r, False, 0, 1, False),
        (r + "/beta.txt", "beta.txt", r, False, 0, 2, False),
        (r + "/empty", "empty", r, True, 0, None, True),
        (r + "/loop", "loop", r, True, 0, None, True),
        (r + "/loop/Alpha", "Alpha", r + "/loop", True, 1, None, False),
        (r + "/loop/alpha.txt", "alpha.txt", r + "/loop", False, 1, 1, False),
        (r + "/loop/beta.txt", "beta.txt", r + "/loop", False, 1, 2, False),
        (r + "/loop/empty", "empty", r + "/loop", True, 1, None, False),
        (r + "/loop/loop", "loop", r + "/loop", True, 1, None, False),
    ]


@pytest.mark.parametrize("max_level, deepest", [(-1, 0), (0, 0), (1, 1), (2, 2), (5, 5)])
def test_depth_bounds_the_walk_through_a_link_loop(tree, max_level, deepest):
    rows = flat(LocalFileMetaTree(max_level=max_level).get_tree(str(tree)))
    assert max(row[4] for row in rows) == deepest
    assert all(row[6] == (row[3] and row[4] < max_level) for row in rows)
    assert str(tree) + "/loop" * (deepest + 1) in {row[0] for row in rows}


def test_sort_is_by_lower_cased_code_points(tmp_path):
    for name in ("über", "Zeta", "beta", "Éclair", "alpha"):
        (tmp_path / name).write_text("")
    assert [r.name for r in LocalFileMetaTree().get_tree(str(tmp_path))] == ["alpha", "beta", "Zeta", "Éclair", "über"]


def test_undecodable_name_is_listed(tmp_path):
    raw = os.path.join(os.fsencode(tmp_path), b"caf\xe9.csv")
    open(raw, "w").close()
    (record,) = LocalFileMetaTree().get_tree(str(tmp_path))
    assert record.name == "caf\udce9.csv" and record.key == str(tmp_path) + "/caf\udce9.csv"


def test_root_folder_keys_have_one_separator():
    records = LocalFileMetaTree(max_level=0).get_tree("/")
    assert records and all(r.prefix == "/" and r.key == "/" + r.name for r in records)


def test_missing_prefix_is_empty_and_a_file_prefix_raises(tree):
    assert LocalFileMetaTree().get_tree(str(tree / "nothing")) == []
    with pytest.raises(NotADirectoryError):
        LocalFileMetaTree().get_tree(str(tree / "beta.txt"))


@pytest.mark.skipif(os.path.exists("/Volumes"), reason="the machine has a /Volumes folder")
@pytest.mark.parametrize("call", [(), (None,), ("",)])
def test_roots_are_the_home_folder(session_home, call):
    (home,) = LocalFileMetaTree().get_tree(*call)
    assert (home.name, home.prefix, home.key) == (str(session_home),) * 3
    assert (home.is_folder, home.level, home.children, home.children_loaded) == (True, 0, None, None)


def test_windows_roots_are_home_and_existing_drives(monkeypatch, session_home):
    monkeypatch.setattr(util.OSHelper, "is_windows", staticmethod(lambda: True))
    monkeypatch.setattr(os.path, "exists", lambda p: p in ("C:\\", "D:\\"))
    records = LocalFileMetaTree().get_tree()
    assert [(r.name, r.prefix, r.key, r.level, r.children) for r in records] == [
        (str(session_home), str(session_home), str(session_home), 0, None),
        ("C:\\", "", "C:\\", 0, None),
        ("D:\\", "", "D:\\", 0, None),
    ]


def test_worker_lists_the_node_home_or_the_given_folder(monkeypatch, tree):
    monkeypatch.setattr(core_types.CoreDef, "IS_COMPUTE_NODE", True)
    monkeypatch.setattr(core_types.CoreDef, "NODE_HOME_PATH", str(tree / "Alpha"))
    listing = LocalFileMetaTree()
    assert [r.key for r in listing.get_tree()] == [str(tree / "Alpha" / "deep"), str(tree / "Alpha" / "in.txt")]
    assert [r.name for r in listing.get_tree(str(tree / "Alpha" / "deep"))] == ["x"]


def test_times_denote_the_same_instant_in_either_zone(tree, monkeypatch):
    monkeypatch.setenv("TZ", "Asia/Kolkata")
    time.tzset()
    try:
        path = str(tree / "beta.txt")
        in_utc = LocalFileMetaTree()._get_last_modified(path)
        local = LocalFileMetaTree(get_dates_in_utc=False)._get_last_modified(full_path=path)
    finally:
        monkeypatch.undo()
        time.tzset()
    expected = datetime.datetime.fromtimestamp(os.stat(path).st_mtime, datetime.timezone.utc)
    assert in_utc == local == expected
    assert in_utc.utcoffset() == datetime.timedelta(0)
    assert local.utcoffset() == datetime.timedelta(hours=5, minutes=30)


def test_unreadable_size_and_time(tree, monkeypatch):
    listing = LocalFileMetaTree(max_level=0)
    assert LocalFileMetaTree._get_size(str(tree / "nothing")) is None
    assert listing._get_last_modified(str(tree / "nothing")) is None
    listing.time_zone = "not a zone"
    assert listing._get_last_modified(str(tree / "beta.txt")) is None
    monkeypatch.setattr(LocalFileMetaTree, "_get_size", staticmethod(lambda full_path: None))
    beta = [r for r in listing.get_tree(str(tree)) if r.name == "beta.txt"][0]
    assert (beta.size, beta.last_modified) == (0, None)


class FakeKernel32:
    def __init__(self, attributes):
        self.attributes = attributes

    def GetFileAttributesW(self, path):
        return self.attributes.get(path.value, -1)


def test_windows_hidden_attribute(tmp_path, monkeypatch):
    for name in ("shown.txt", "secret.txt", ".dot"):
        (tmp_path / name).write_text("")
    assert LocalFileMetaTree.has_hidden_attribute(str(tmp_path / "secret.txt")) is False
    kernel32 = FakeKernel32({str(tmp_path / "secret.txt"): 0x22, str(tmp_path / "shown.txt"): 0x20,
                             "odd": 0xFFFFFFFF})
    monkeypatch.setattr(ctypes, "windll", type("WinDLL", (), {"kernel32": kernel32}), raising=False)
    monkeypatch.setattr(util.OSHelper, "is_windows", staticmethod(lambda: True))
    assert [r.name for r in LocalFileMetaTree().get_tree(str(tmp_path))] == ["shown.txt"]
    assert [LocalFileMetaTree.has_hidden_attribute(p) for p in ("odd", "missing")] == [False, False]


PERMISSION_PROBE = """
import json, sys
from halvoracore.file_tree import LocalFileMetaTree
def rows(records):
    return [[r.name, r.level, None if r.children is None else rows(r.children)] for r in records]
listing = LocalFileMetaTree()
print(json.dumps([rows(listing.get_tree(p)) for p in sys.argv[1:]]))
"""


def test_unreadable_folders(tmp_path):
    root = tmp_path / "root"
    for folder in ("locked", "listable", "open"):
        (root / folder).mkdir(parents=True)
        (root / folder / "f").write_text("f")
    os.chmod(root / "locked", 0)
    os.chmod(root / "listable", 0o444)
    # As root the access checks always pass: the child runs without the
    # capabilities that override file permissions.
    drop = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search"] if os.geteuid() == 0 else []
    env = dict(os.environ, PYTHONPATH=str(REPO))
    try:
        out = subprocess.run(drop + [sys.executable, "-c", PERMISSION_PROBE, str(root), str(root / "locked")],
                             capture_output=True, text=True, env=env, timeout=60, check=True).stdout
    finally:
        os.chmod(root / "locked", 0o755)
        os.chmod(root / "listable", 0o755)
    assert json.loads(out) == [[["listable", 0, []], ["open", 0, [["f", 1, None]]]], []]
