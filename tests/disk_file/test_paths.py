"""File status listings, finding files, archives, folders and deletion."""
import io
import logging
import os
import zipfile

import pytest

from halvoracore.disk_file import LocalFile


@pytest.fixture
def tree(tmp_path):
    for name in ("b.txt", "A.csv", "a.csv", ".env", "x.pyc", "libm.so", "libm.so.6", ".DS_Store", "noext"):
        (tmp_path / name).write_text(name)
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "z.txt").write_text("z")
    (tmp_path / ".git").mkdir()
    (tmp_path / ".git" / "config").write_text("c")
    # A link back to the top: the walk must not go round it for ever.
    os.symlink("..", tmp_path / "sub" / "back")
    return tmp_path


def _names(statuses, root):
    return [os.path.relpath(s.file_path, root) for s in statuses]


@pytest.mark.parametrize("options, expected", [
    ({"recursive": True}, [".env", "A.csv", "a.csv", "b.txt", "libm.so.6", "noext", "sub/z.txt"]),
    ({"recursive": False}, [".env", "A.csv", "a.csv", "b.txt", "libm.so.6", "noext"]),
    ({"recursive": True, "exclude_hidden": True}, ["A.csv", "a.csv", "b.txt", "libm.so.6", "noext", "sub/z.txt"]),
    ({"recursive": True, "exclude_hidden": True, "exclude_with_no_extension": True},
     ["A.csv", "a.csv", "b.txt", "libm.so.6", "sub/z.txt"]),
])
def test_listing_order_and_filters(tree, options, expected):
    statuses = LocalFile.get_file_status(str(tree), **options)
    assert _names(statuses, tree) == expected
    first = statuses[0]
    stat = os.stat(first.file_path)
    assert (first.file_size, first.file_epoch) == (stat.st_size, stat.st_mtime)
    assert statuses[-1].file_path == os.path.join(str(tree), *expected[-1].split("/"))


def test_missing_paths_top_level_files_and_hidden_top_folders(tree):
    missing = str(tree / "missing")
    [record] = LocalFile.get_file_status(missing, recursive=True)
    assert (record.file_path, record.file_size, record.file_epoch) == (missing, -1, -1.0)
    dangling = tree / "dangling"
    os.symlink(tree / "nowhere", dangling)
    assert LocalFile.get_file_status(str(dangling), recursive=False)[0].file_size == -1
    # A NUL byte makes the path name nothing, not the folder before the NUL.
    [record] = LocalFile.get_file_status(str(tree) + "\0sub", recursive=True)
    assert (record.file_path, record.file_size) == (str(tree) + "\0sub", -1)
    assert _names(LocalFile.get_file_status(str(tree / "a.csv"), recursive=False, is_top_level=False), tree) == ["a.csv"]
    assert LocalFile.get_file_status(str(tree / ".git"), recursive=True) == []
    assert LocalFile.get_file_status(str(tree / "sub"), recursive=False, is_top_level=False) == []


@pytest.mark.parametrize("path, expected", [
    ("S3://bucket/key", True), ("s3a://bucket/key", True), ("s3data.csv", True), ("/data/s3/file.csv", False),
])
def test_is_cloud_file(path, expected):
    assert LocalFile.is_cloud_file(path) is expected


def test_get_full_path(tmp_path, monkeypatch):
    models = tmp_path / "models" / "m1"
    models.mkdir(parents=True)
    (models / "model.pkl").write_bytes(b"m")
    monkeypatch.chdir(tmp_path)
    (tmp_path / "model.pkl").write_bytes(b"cwd")
    (tmp_path / "here.pkl").write_bytes(b"cwd")
    assert LocalFile.get_full_path("model.pkl", str(models)) == str(models / "model.pkl")
    assert LocalFile.get_full_path("here.pkl", str(models)) == "here.pkl"
    assert LocalFile.get_full_path(str(models / "model.pkl"), "/elsewhere") == str(models / "model.pkl")
    with pytest.raises(FileNotFoundError, match="^File missing.pkl not found in dir /models/m1$"):
        LocalFile.get_full_path("missing.pkl", "/models/m1")


def _archive(path, names):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name in names:
            archive.writestr(name, b"" if name.endswith("/") else name.encode())
    return str(path)


@pytest.mark.parametrize("ignored, expected", [
    (None, ["core_version", "meta_data", "original_data.csv", "present_data.csv"]),
    ([], ["core_version", "meta_data", "original_data.csv", "present_data.csv"]),
    (["original_data.csv", "ORIGINAL_DATA.CSV"], ["core_version", "meta_data", "present_data.csv"]),
])
def test_extract_zip(tmp_path, ignored, expected):
    path = _archive(tmp_path / "w.hlv", ["core_version", "meta_data", "original_data.csv", "present_data.csv"])
    entries = LocalFile.extract_zip(path, ignored_files=ignored)
    assert list(entries) == expected and entries["meta_data"] == b"meta_data"


def test_extract_zip_from_an_open_file_leaves_it_open(tmp_path):
    path = _archive(tmp_path / "a.zip", ["folder/", "folder/x.txt"])
    with open(path, "rb") as handle:
        assert LocalFile.extract_zip(handle) == {"folder/": b"", "folder/x.txt": b"folder/x.txt"}
        assert not handle.closed


@pytest.mark.parametrize("name", ["../evil.txt", "a/../../evil.txt", "/etc/evil", "..\\evil.txt", "C:evil"])
def test_extract_zip_refuses_entries_outside_the_folder(tmp_path, name):
    path = _archive(tmp_path / "bad.zip", ["fine.txt", name])
    with pytest.raises(ValueError, match="would be placed outside its folder"):
        LocalFile.extract_zip(path)


def test_extract_zip_of_data_that_are_not_an_archive():
    with pytest.raises(zipfile.BadZipFile):
        LocalFile.extract_zip(io.BytesIO(b"not a zip"))


def test_create_folder_and_tests_of_paths(tmp_path):
    (tmp_path / "a").mkdir()
    target = str(tmp_path / "a" / "b" / "c")
    LocalFile.create_folder(target)
    LocalFile.create_folder(target)
    assert os.path.isdir(target)
    assert [LocalFile._is_hidden(p) for p in ("/x/.git", ".env", "/x/y.txt", "/x/.hidden/file.txt", "/x/y/")] == \
        [True, True, False, False, False]
    (tmp_path / "f.txt").write_text("f")
    assert [LocalFile._is_directory(str(tmp_path / p)) for p in ("missing", "f.txt", "a")] == [False, False, True]
    assert [LocalFile._has_file_extension(p) for p in ("a/b.txt", "a/.env", "a/noext")] == [True, False, False]


@pytest.fixture
def keys(tmp_path):
    (tmp_path / "file.txt").write_text("f")
    (tmp_path / "empty").mkdir()
    full = tmp_path / "full"
    (full / "deeper").mkdir(parents=True)
    (full / "deeper" / "x.txt").write_text("x")
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "keep.txt").write_text("keep")
    os.symlink(outside, full / "link_out")
    (tmp_path / "after.txt").write_text("a")
    return [str(tmp_path / name) for name in ("file.txt", "empty", "full", "after.txt")]


def test_delete_keys_with_sub_keys_never_follows_links_out(tmp_path, keys, halvora_caplog):
    halvora_caplog.set_level(logging.INFO, logger="halvora.core")
    LocalFile().delete_keys(keys[:3], delete_sub_keys=True)
    assert not any(os.path.lexists(k) for k in keys[:3])
    assert (tmp_path / "outside" / "keep.txt").read_text() == "keep"
    assert [r.getMessage() for r in halvora_caplog.records] == [
        "Deleted file : " + keys[0], "Deleted all files and folders under key : " + keys[1],
        "Deleted all files and folders under key : " + keys[2]]


def test_delete_keys_stops_at_the_first_failure(keys, halvora_caplog):
    halvora_caplog.set_level(logging.INFO, logger="halvora.core")
    with pytest.raises(OSError):
        LocalFile().delete_keys(keys)
    assert [os.path.exists(k) for k in keys] == [False, False, True, True]
    assert [r.getMessage() for r in halvora_caplog.records] == ["Deleted file : " + keys[0],
                                                                "Deleted empty folder : " + keys[1]]
    with pytest.raises(FileNotFoundError):
        LocalFile().delete_keys([keys[0]])
    LocalFile().delete_keys([])
