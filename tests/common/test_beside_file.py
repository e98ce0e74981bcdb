"""Writing a file beside its target and renaming it in."""
import fcntl
import os
import re
import stat
import subprocess
import sys

import pytest

import _common_probe as probe


def _names(folder):
    return sorted(p.name for p in folder.iterdir())


def _mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


@pytest.fixture
def umask_022():
    old = os.umask(0o022)
    yield
    os.umask(old)


def test_the_whole_file_is_renamed_in_under_a_name_of_its_own(tmp_path, umask_022):
    target = tmp_path / "report.csv"
    target.write_text("old")
    seen = {}

    def writer(file, path):
        seen["path"], seen["mode"] = path, _mode(path)
        seen["old"] = target.read_text()
        file.write("new é")

    probe.write_beside(str(target), str(target) + ".tmp", writer)
    assert re.fullmatch(re.escape(str(target)) + r"\.tmp\.[a-z0-9]{8}", seen["path"])
    assert seen["mode"] == 0o600 and seen["old"] == "old"
    assert target.read_text(encoding="utf-8") == "new é" and _names(tmp_path) == ["report.csv"]
    assert _mode(target) == 0o644


@pytest.mark.parametrize("owner_only, mode", [(False, 0o640), (True, 0o600)])
def test_final_mode_follows_the_umask_or_stays_owner_only(tmp_path, owner_only, mode):
    old = os.umask(0o027)
    try:
        probe.replace_beside(str(tmp_path / "f"), str(tmp_path / "f.tmp"), b"x", owner_only)
    finally:
        os.umask(old)
    assert _mode(tmp_path / "f") == mode


def test_bytes_paths_stay_bytes(tmp_path):
    folder = os.fsencode(tmp_path)
    seen = []
    probe.write_beside(folder + b"/caf\xe9.csv", folder + b"/caf\xe9.csv.tmp", lambda f, p: seen.append(p))
    assert isinstance(seen[0], bytes) and os.path.exists(folder + b"/caf\xe9.csv")


def test_a_failed_write_leaves_the_target_and_no_temporary(tmp_path):
    target = tmp_path / "t.csv"
    target.write_text("previous")

    def writer(file, path):
        file.write("half")
        raise OSError("disk full")

    with pytest.raises(OSError, match="disk full"):
        probe.write_beside(str(target), str(target) + ".tmp", writer)
    assert target.read_text() == "previous" and _names(tmp_path) == ["t.csv"]


@pytest.mark.parametrize("meddle", ["remove", "replace"])
def test_a_temporary_file_gone_during_the_write_is_an_error(tmp_path, meddle):
    target = tmp_path / "t.csv"
    target.write_text("previous")

    def writer(file, path):
        file.write("mine")
        os.remove(path)
        if meddle == "replace":
            with open(path, "w") as other:
                other.write("someone else's")

    with pytest.raises(OSError, match="was removed or replaced before the save could finish"):
        probe.write_beside(str(target), str(target) + ".tmp", writer)
    assert target.read_text() == "previous"


@pytest.mark.parametrize("dangling", [False, True])
def test_a_link_at_the_stem_is_never_written_through(tmp_path, dangling):
    victim = tmp_path / "victim.txt"
    if not dangling:
        victim.write_text("keep")
    target = tmp_path / "r.csv"
    (tmp_path / "r.csv.tmp").symlink_to(victim)
    probe.replace_beside(str(target), str(target) + ".tmp", b"data")
    assert target.read_bytes() == b"data" and not target.is_symlink()
    assert victim.read_text() == "keep" if not dangling else not victim.exists()


def test_the_next_save_removes_only_dead_leftovers_of_its_own_stem(tmp_path):
    target = tmp_path / "r.csv"
    dead = tmp_path / "r.csv.tmp.abcd1234"
    live = tmp_path / "r.csv.tmp.live0000"
    kept = {"r.csv.tmp.user0000": 0o644, "r.csv.tmp.bak": 0o600, "other.tmp.abcd1234": 0o600, "r.csv.tmp": 0o600}
    for path, mode in [(dead, 0o600), (live, 0o600)] + [(tmp_path / n, m) for n, m in kept.items()]:
        path.write_text("x")
        path.chmod(mode)
    with open(live) as holder:
        fcntl.flock(holder, fcntl.LOCK_EX)
        probe.replace_beside(str(target), str(target) + ".tmp", b"new")
    assert _names(tmp_path) == sorted(["r.csv", live.name, *kept])


@pytest.mark.parametrize("make, error", [
    (lambda p: p.mkdir(), IsADirectoryError),
    (lambda p: (p.mkdir(), (p / "notes.txt").write_text("mine")), IsADirectoryError),
])
def test_a_folder_at_the_target_is_refused_and_kept(tmp_path, make, error):
    target = tmp_path / "out.csv"
    make(target)
    before = _names(target)
    with pytest.raises(error):
        probe.replace_beside(str(target), str(target) + ".tmp", b"x")
    assert target.is_dir() and _names(target) == before and _names(tmp_path) == ["out.csv"]


def test_a_link_or_fifo_at_the_target_is_replaced_not_opened(tmp_path):
    victim = tmp_path / "victim.txt"
    victim.write_text("keep")
    (tmp_path / "link.csv").symlink_to(victim)
    os.mkfifo(tmp_path / "pipe.csv")
    for name in ["link.csv", "pipe.csv"]:
        probe.replace_beside(str(tmp_path / name), str(tmp_path / name) + ".tmp", b"x")
        assert (tmp_path / name).read_bytes() == b"x" and stat.S_ISREG(os.lstat(tmp_path / name).st_mode)
    assert victim.read_text() == "keep"


def test_a_missing_folder_fails_with_the_system_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        probe.replace_beside(str(tmp_path / "no" / "f"), str(tmp_path / "no" / "f.tmp"), b"x")


_KILLED_SAVE = """
import sys, time
import _common_probe as probe

def writer(file, path):
    file.write("half")
    file.flush()
    print(path, flush=True)
    time.sleep(600)

probe.write_beside(sys.argv[1], sys.argv[1] + ".tmp", writer)
"""


def test_a_killed_save_leaves_an_owner_only_leftover_that_the_next_save_removes(tmp_path):
    target = tmp_path / "r.csv"
    target.write_text("old")
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(p for p in [os.path.dirname(probe.__file__),
                                                                   os.environ.get("PYTHONPATH")] if p)}
    child = subprocess.Popen([sys.executable, "-c", _KILLED_SAVE, str(target)], stdout=subprocess.PIPE, text=True, env=env)
    try:
        leftover = child.stdout.readline().strip()
        assert _mode(leftover) == 0o600
        probe.replace_beside(str(target), str(target) + ".tmp", b"while the other lives")
        assert os.path.exists(leftover)
    finally:
        child.kill()
        child.wait(30)
    assert _names(tmp_path) == sorted(["r.csv", os.path.basename(leftover)])
    probe.replace_beside(str(target), str(target) + ".tmp", b"after")
    assert _names(tmp_path) == ["r.csv"] and target.read_bytes() == b"after"


_SETTING_UP = """
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT | os.O_EXCL, 0)
fcntl.flock(fd, fcntl.LOCK_EX)
print("locked", flush=True)
time.sleep(600)
"""


def test_leftovers_of_saves_killed_while_setting_up_go_and_a_live_one_stays(tmp_path):
    """A save killed before its temporary was owner-only leaves it with fewer
    permissions (none at all, or what an odd umask left); one that another
    process still holds is live."""
    target = tmp_path / "r.csv"
    dead = {"r.csv.tmp.dead0000": 0o000, "r.csv.tmp.dead0400": 0o400}
    for name, mode in dead.items():
        (tmp_path / name).touch()
        (tmp_path / name).chmod(mode)
    live = tmp_path / "r.csv.tmp.live0000"
    child = subprocess.Popen([sys.executable, "-c", _SETTING_UP, str(live)], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "locked\n"
        probe.replace_beside(str(target), str(target) + ".tmp", b"new")
        assert _names(tmp_path) == ["r.csv", live.name]
    finally:
        child.kill()
        child.wait(30)
    probe.replace_beside(str(target), str(target) + ".tmp", b"after")
    assert _names(tmp_path) == ["r.csv"] and target.read_bytes() == b"after"
