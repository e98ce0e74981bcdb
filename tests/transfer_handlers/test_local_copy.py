"""The copy on this machine, and the skip rule every direction shares."""
import logging
import os

import pytest

from fakes import user_folders
from halvoracore.transfer_handlers import LocalToLocalFileTransferHandler as Copy
from halvoracore.wire_messages import FileStatus


def copy(sources, target, cut, skip=True, reports=None):
    callback = None if reports is None else (lambda p, n: reports.append((p, n)))
    handler = Copy([str(s) for s in sources], str(target), callback, cut, skip)
    assert handler.load_source_file_status().success and handler.load_target_file_status().success
    handler.transfer()
    return handler


@pytest.fixture
def project(tmp_path):
    data = tmp_path / "proj" / "data"
    (data / "sub").mkdir(parents=True)
    (data / "a.csv").write_bytes(b"a,b\n")
    (data / "sub" / "b.csv").write_bytes(b"bbb")
    os.chmod(data / "sub" / "b.csv", 0o640)
    os.utime(data / "a.csv", ns=(1700000000123456789, 1700000000123456789))
    return tmp_path


def test_copy_tree_keeps_contents_modes_and_times(project, halvora_caplog):
    halvora_caplog.set_level("DEBUG", logger="halvora.core")
    reports = []
    copy([project / "proj/data"], project / "backup", str(project / "proj") + "/", reports=reports)
    a, b = project / "backup/data/a.csv", project / "backup/data/sub/b.csv"
    assert a.stat().st_mtime_ns == a.stat().st_atime_ns == 1700000000123456789
    assert a.read_bytes() == b"a,b\n" and b.read_bytes() == b"bbb"
    assert b.stat().st_mtime_ns == (project / "proj/data/sub/b.csv").stat().st_mtime_ns
    assert oct(b.stat().st_mode & 0o777) == "0o640"
    assert reports == [(str(project / "proj/data/a.csv"), 4), (str(project / "proj/data/sub/b.csv"), 3)]

    halvora_caplog.clear()
    reports.clear()
    copy([project / "proj/data"], project / "backup", str(project / "proj") + "/", reports=reports)
    assert reports == []
    assert halvora_caplog.messages == [f"File not changed, will not be copied. {project}/proj/data/{n}"
                                       for n in ("a.csv", "sub/b.csv")]
    copy([project / "proj/data"], project / "backup", str(project / "proj") + "/", skip=False, reports=reports)
    assert len(reports) == 2


@pytest.mark.parametrize("size_delta, epoch_delta, copied", [
    (0, 0.00005, False), (0, -0.00005, False), (0, 0.0002, True), (0, -0.0002, True), (1, 0.0, True), (-1, 0.0, True),
])
def test_skip_rule(tmp_path, size_delta, epoch_delta, copied):
    (tmp_path / "a").write_bytes(b"12345")
    handler = Copy([str(tmp_path / "a")], str(tmp_path / "t"), None, str(tmp_path))
    handler.source_file_status_list = [FileStatus(str(tmp_path / "a"), 5, 1700000000.0)]
    handler.target_file_status_list = [FileStatus(str(tmp_path / "t/a"), 5 + size_delta, 1700000000.0 + epoch_delta)]
    handler.transfer()
    assert (tmp_path / "t/a").exists() is copied


def test_skip_rule_takes_the_first_exact_path_only(tmp_path):
    (tmp_path / "a").write_bytes(b"12345")
    handler = Copy([str(tmp_path / "a")], str(tmp_path / "t"), None, str(tmp_path))
    handler.source_file_status_list = [FileStatus(str(tmp_path / "a"), 5, 1.0)]
    handler.target_file_status_list = [FileStatus(str(tmp_path / "t/a"), 5, 1.0), FileStatus(str(tmp_path / "t/a"), 9, 9.0)]
    handler.transfer()
    assert not (tmp_path / "t/a").exists()
    handler.target_file_status_list = [FileStatus(str(tmp_path / "T/A"), 5, 1.0), FileStatus(str(tmp_path / "t/a"), 9, 9.0)]
    handler.transfer()
    assert (tmp_path / "t/a").exists()


@pytest.mark.parametrize("source, cut, listed, copied_to", [
    ("/home/u/proj/data/a.csv", "/home/u/proj/", "/backup/data/a.csv", "/backup/data/a.csv"),
    ("/home/u/proj/data/a.csv", "/home/u/proj", "/data/a.csv", "/backup/data/a.csv"),
    ("/x/data/y/data/z.csv", "data/", "/x/y/z.csv", "/backup/x/y/data/z.csv"),
    ("\\w\\a.csv", "", "/backup/\\w\\a.csv", "/backup/w\\a.csv"),
])
def test_the_two_target_rules(source, cut, listed, copied_to):
    assert Copy([source], "/backup", None, cut).target_path_list == [listed]
    assert Copy._generate_path_for_target(source, "/backup", cut) == copied_to


def test_a_cut_is_required_for_a_non_empty_list():
    with pytest.raises(AssertionError):
        Copy(["/a"], "/t")
    assert Copy([], "/t").target_path_list == []


def test_missing_source_is_a_failure_not_a_skip(tmp_path):
    handler = Copy([str(tmp_path / "gone")], str(tmp_path / "t"), None, str(tmp_path))
    handler.load_source_file_status()
    handler.load_target_file_status()
    assert handler.source_file_status_list[0].file_size == handler.target_file_status_list[0].file_size == -1
    with pytest.raises(FileNotFoundError, match="gone"):
        handler.transfer()


def test_preconditions_of_transfer(tmp_path):
    handler = Copy([], str(tmp_path), None, "")
    with pytest.raises(AssertionError):
        handler.transfer()
    handler.source_file_status_list = []
    handler.transfer()  # an empty list never looks at the targets
    handler.source_file_status_list = [FileStatus(str(tmp_path / "x"), 1, 1.0)]
    with pytest.raises(AssertionError):
        handler.transfer()


def test_two_sources_on_one_target_are_refused(tmp_path):
    for folder in ("a", "b"):
        (tmp_path / folder).mkdir()
        (tmp_path / folder / "f.txt").write_bytes(folder.encode())
    handler = Copy([str(tmp_path / "a/f.txt"), str(tmp_path / "b/f.txt")], str(tmp_path / "t"), None, "")
    handler.source_file_status_list = [FileStatus(str(tmp_path / "a/f.txt"), 1, 1.0),
                                       FileStatus(str(tmp_path / "b/f.txt"), 1, 1.0)]
    handler.target_file_status_list = []
    handler._generate_path_for_target = lambda source, folder, cut: folder + "/f.txt"
    with pytest.raises(ValueError, match="a/f.txt' and '.*b/f.txt"):
        handler.transfer()
    assert not (tmp_path / "t").exists()


def test_progress_callback_receives_exact_values_or_nothing(tmp_path):
    handler = Copy([], str(tmp_path))
    handler._send_file_transfer_info("/x", 7)
    seen = []
    handler.on_file_package_transferred = lambda *args, **kwargs: seen.append((args, kwargs))
    handler._send_file_transfer_info("/x", 7)
    assert seen == [(("/x", 7), {})]


def test_copy_errors_are_the_platforms_own(tmp_path):
    import shutil

    (tmp_path / "a").write_bytes(b"a")
    handler = Copy([], str(tmp_path), None, "")
    handler.target_file_status_list = []
    handler.source_file_status_list = [FileStatus(str(tmp_path / "a"), 1, 1.0)]
    handler._generate_path_for_target = lambda source, folder, cut: source
    with pytest.raises(shutil.SameFileError):
        handler.transfer()
    assert (tmp_path / "a").read_bytes() == b"a"
    handler._generate_path_for_target = lambda source, folder, cut: str(tmp_path / "t/a")
    handler.source_file_status_list = [FileStatus(str(tmp_path / "vanished"), 1, 1.0)]
    with pytest.raises(FileNotFoundError) as gone:
        handler.transfer()
    assert gone.value.filename == str(tmp_path / "vanished")


# A folder holding an entry that must stay home: the copy ends, having copied
# the folder's own files and nothing else, and says what it left out.
@pytest.mark.timeout(60)
@pytest.mark.parametrize("kind", user_folders.KINDS)
def test_a_folder_copy_takes_only_the_folders_own_files(tmp_path, halvora_caplog, kind):
    folder = tmp_path / "code"
    (folder / "sub").mkdir(parents=True)
    (folder / "good.py").write_bytes(b"good")
    (folder / "sub" / "deep.py").write_bytes(b"deep")
    user_folders.plant(folder, kind)
    reports = []
    copy([folder], tmp_path / "backup", str(tmp_path) + "/", reports=reports)
    copied = {str(p.relative_to(tmp_path / "backup")): p.read_bytes()
              for p in (tmp_path / "backup").rglob("*") if p.is_file()}
    assert copied == {"code/good.py": b"good", "code/sub/deep.py": b"deep"}
    assert sorted(path for path, _ in reports) == [str(folder / "good.py"), str(folder / "sub/deep.py")]
    assert any(r.levelno == logging.WARNING and r.getMessage().endswith(("bad.py", "hop", "bad.py/secret.py"))
               for r in halvora_caplog.records)
