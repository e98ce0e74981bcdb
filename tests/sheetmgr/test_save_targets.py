"""What each save of a worksheet manager does with what stands at its target,
with a second save of the same path at the same moment, and with a link
planted at its temporary name."""
import json
import os
import stat
import subprocess
import sys
import threading
import time
from pathlib import Path

import openpyxl
import pandas as pd
import pytest

from halvoracore.disk_file import SheetdocFile
from halvoracore.sheetmgr import WorksheetManager
from halvoracore.wire_base import InMemoryConnConf

REPO = Path(__file__).resolve().parents[2]

# writer: (the Part's temporary suffix, the save, reading the saved file back as a frame)
WRITERS = {
    "worksheet": (".temp", lambda m, p: m.save_sheetdoc_to_local_path(p),
                  lambda p: pd.read_csv(SheetdocFile.read_sheetdoc_file(p).present_data_bytes_io)),
    "csv": (".tmp", lambda m, p: m.export_to_csv(p), pd.read_csv),
    "json": (".tmp", lambda m, p: m.export_to_json(p), pd.read_json),
    "excel": (".tmp", lambda m, p: m.export_to_xl(p, for_xl_prep=False),
              lambda p: pd.read_excel(p, sheet_name="Data", engine="openpyxl")),
}


def _manager(df):
    m = WorksheetManager()
    assert m.load(InMemoryConnConf(df=df)).success
    return m


@pytest.fixture
def df():
    return pd.DataFrame({"k": [1, 2, 3], "v": ["a", "é", "c"]})


def _user_folder(target):
    target.mkdir()
    (target / "notes.txt").write_text("mine")
    (target / "sub").mkdir()
    (target / "sub" / "more.txt").write_text("mine too")


def _parts_folder(target):
    target.mkdir()
    (target / "0.part").write_text("k\n1\n")


def _link(target):
    (target.parent / "victim.txt").write_text("keep")
    target.symlink_to(target.parent / "victim.txt")


def _read_only(target):
    target.write_text("old")
    target.chmod(0o444)


def _missing_folder(target):
    return target.parent / "no" / "such" / target.name


TARGETS = {
    "user folder": (_user_folder, "refused"),
    "empty folder": (lambda t: t.mkdir(), "refused"),
    "folder of parts": (_parts_folder, "refused"),
    "link to a file": (_link, "saved"),
    "dangling link": (lambda t: t.symlink_to(t.parent / "gone.txt"), "saved"),
    "fifo": (lambda t: os.mkfifo(t), "saved"),
    # Renamed over as any program that writes beside and renames does; the
    # folder decides, not the file's own mode.
    "read-only file": (_read_only, "saved"),
    # The worksheet file save creates its folders; the exports do not.
    "missing folder": (_missing_folder, {"worksheet": "saved"}),
}


def _listing(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))


def _without_hanging(save, target):
    """Runs `save`; opening a FIFO at the target would block, so a reader frees it and the test fails."""
    outcome = []
    worker = threading.Thread(target=lambda: outcome.append(save()))
    worker.start()
    worker.join(60)
    if worker.is_alive():
        with open(target, "rb"):
            pass
        worker.join(10)
        pytest.fail("the save opened the FIFO at its target")
    return outcome[0]


@pytest.mark.parametrize("target_kind", TARGETS)
@pytest.mark.parametrize("writer", WRITERS)
def test_what_stands_at_the_target(tmp_path, df, writer, target_kind):
    _, save, read_back = WRITERS[writer]
    make, expected = TARGETS[target_kind]
    expected = expected.get(writer, "refused") if isinstance(expected, dict) else expected
    target = tmp_path / "out.data"
    target = make(target) or target
    before = _listing(tmp_path)
    result = _without_hanging(lambda: save(_manager(df), str(target)), target)
    if expected == "refused":
        assert result.error
        assert _listing(tmp_path) == before
    else:
        assert result.success, result.msg
        assert stat.S_ISREG(os.lstat(target).st_mode)
        pd.testing.assert_frame_equal(read_back(str(target)), df)
        assert {p.name for p in target.parent.iterdir()} - {"victim.txt"} == {target.name}
    if (tmp_path / "victim.txt").exists():
        assert (tmp_path / "victim.txt").read_text() == "keep"
    assert not (tmp_path / "gone.txt").exists()


@pytest.mark.parametrize("dangling", [False, True], ids=["live link", "dangling link"])
@pytest.mark.parametrize("writer", WRITERS)
def test_a_link_at_the_temporary_name_is_never_written_through(tmp_path, df, writer, dangling):
    suffix, save, read_back = WRITERS[writer]
    victim = tmp_path / "victim.txt"
    if not dangling:
        victim.write_text("keep")
    target = tmp_path / "report.out"
    Path(str(target) + suffix).symlink_to(victim)
    assert save(_manager(df), str(target)).success
    assert not target.is_symlink()
    pd.testing.assert_frame_equal(read_back(str(target)), df)
    assert victim.read_text() == "keep" if not dangling else not victim.exists()


_RACER = """
import json, os, sys, time
import pandas as pd
from halvoracore.sheetmgr import WorksheetManager
from halvoracore.wire_base import InMemoryConnConf
sys.path.insert(0, {tests!r})
from sheetmgr.test_save_targets import WRITERS
writer, path, tag, rows, go = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
_, save, read_back = WRITERS[writer]
m = WorksheetManager()
m.load(InMemoryConnConf(df=pd.DataFrame({{"n": range(rows), "tag": [tag] * rows}})))
while not os.path.exists(go):
    time.sleep(0.01)
report = []
for _ in range(20):
    ok = bool(save(m, path).success)
    back = read_back(path)
    whole = len(back) == rows and back["tag"].nunique() == 1 and back["n"].tolist() == list(range(rows))
    report.append([ok, bool(whole)])
print(json.dumps(report))
"""


@pytest.mark.parametrize("writer, rows", [("worksheet", 20000), ("csv", 20000), ("json", 20000), ("excel", 3000)])
def test_two_processes_saving_one_path_leave_one_whole_file(tmp_path, writer, rows):
    target, go = tmp_path / "shared" / "out.data", tmp_path / "go"
    target.parent.mkdir()
    env = {k: v for k, v in os.environ.items() if not k.startswith("HLV_") or k == "HLV_INTERACTIVE"}
    env["PYTHONPATH"] = os.pathsep.join([str(REPO), str(REPO / "tests")])
    code = _RACER.format(tests=str(REPO / "tests"))
    racers = [subprocess.Popen([sys.executable, "-c", code, writer, str(target), tag, str(rows), str(go)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env) for tag in "ab"]
    time.sleep(0.5)
    go.touch()
    reports = []
    for racer in racers:
        out, err = racer.communicate(timeout=300)
        assert racer.returncode == 0, err
        reports.append(json.loads(out.splitlines()[-1]))
    assert all(ok and whole for report in reports for ok, whole in report)
    assert sorted(p.name for p in target.parent.iterdir()) == ["out.data"]
