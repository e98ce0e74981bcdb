"""What each save of a worksheet manager does with what stands at its target,
with a second save of the same path at the same moment, and with a link
planted at its temporary name."""
import json
import os
import stat
from pathlib import Path

import pandas as pd
import pytest

from fakes import save_targets as st
from halvoracore.disk_file import SheetdocFile
from halvoracore.sheetmgr import WorksheetManager
from halvoracore.wire_base import InMemoryConnConf

# writer: (the temporary suffix its Part names, the save, reading the saved file back as a frame)
WRITERS = {
    "worksheet": (".temp", lambda m, p: m.save_sheetdoc_to_local_path(p),
                  lambda p: pd.read_csv(SheetdocFile.read_sheetdoc_file(p).present_data_bytes_io)),
    "csv": (".tmp", lambda m, p: m.export_to_csv(p), pd.read_csv),
    "json": (".tmp", lambda m, p: m.export_to_json(p), pd.read_json),
    "excel": (".tmp", lambda m, p: m.export_to_xl(p, for_xl_prep=False),
              lambda p: pd.read_excel(p, sheet_name="Data", engine="openpyxl")),
}

TARGETS = {
    "user folder": (st.user_folder, "refused"),
    "empty folder": (lambda t: t.mkdir(), "refused"),
    "folder of parts": (lambda t: st.files(t, ["0.part"]), "refused"),
    "link to a file": (st.link_to_victim, "saved"),
    "dangling link": (st.dangling_link, "saved"),
    "fifo": (os.mkfifo, "saved"),
    # Renamed over as any program that writes beside and renames does: the
    # folder's permissions decide, not the file's own mode.
    "read-only file": (st.read_only_file, "saved"),
    # The worksheet file save creates its folders; the exports do not.
    "missing folder": (lambda t: t.parent / "no" / "such" / t.name, {"worksheet": "saved"}),
}


def _manager(df):
    m = WorksheetManager()
    assert m.load(InMemoryConnConf(df=df)).success
    return m


@pytest.fixture
def df():
    return pd.DataFrame({"k": [1, 2, 3], "v": ["a", "é", "c"]})


@pytest.mark.parametrize("target_kind", TARGETS)
@pytest.mark.parametrize("writer", WRITERS)
def test_what_stands_at_the_target(tmp_path, df, writer, target_kind):
    _, save, read_back = WRITERS[writer]
    make, expected = TARGETS[target_kind]
    expected = expected.get(writer, "refused") if isinstance(expected, dict) else expected
    target = tmp_path / "out.data"
    target = make(target) or target
    before = st.listing(tmp_path)
    result = st.without_hanging(lambda: save(_manager(df), str(target)), target)
    if expected == "refused":
        assert result.error
        assert st.listing(tmp_path) == before
    else:
        assert result.success, result.msg
        assert stat.S_ISREG(os.lstat(target).st_mode)
        pd.testing.assert_frame_equal(read_back(str(target)), df)
        assert {p.name for p in target.parent.iterdir()} - {"victim.txt"} == {target.name}
    st.assert_victims_untouched(tmp_path)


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
from sheetmgr.test_save_targets import WRITERS
writer, path, tag, rows, go = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
_, save, read_back = WRITERS[writer]
m = WorksheetManager()
m.load(InMemoryConnConf(df=pd.DataFrame({"n": range(rows), "tag": [tag] * rows})))
while not os.path.exists(go):
    time.sleep(0.01)
report = []
for _ in range(20):
    ok = bool(save(m, path).success)
    back = read_back(path)
    report.append(ok and len(back) == rows and back["tag"].nunique() == 1 and back["n"].tolist() == list(range(rows)))
print(json.dumps(report))
"""


@pytest.mark.parametrize("writer, rows", [("worksheet", 20000), ("csv", 20000), ("json", 20000), ("excel", 3000)])
def test_two_processes_saving_one_path_leave_one_whole_file(tmp_path, writer, rows):
    target = tmp_path / "shared" / "out.data"
    target.parent.mkdir()
    lines = st.race(_RACER, tmp_path / "go", [writer, target, "a", rows], [writer, target, "b", rows])
    assert all(all(json.loads(line)) for line in lines)
    assert sorted(p.name for p in target.parent.iterdir()) == ["out.data"]


@pytest.mark.parametrize("writer, method", [("csv", "to_csv"), ("json", "to_json")])
def test_an_export_whose_temporary_file_vanished_fails(tmp_path, df, monkeypatch, writer, method):
    target = tmp_path / "out.data"
    target.write_text("previous")
    original = getattr(pd.DataFrame, method)

    def write_then_lose_it(self, *args, **kwargs):
        original(self, *args, **kwargs)
        for leftover in tmp_path.glob("out.data.tmp*"):
            leftover.unlink()

    monkeypatch.setattr(pd.DataFrame, method, write_then_lose_it)
    result = WRITERS[writer][1](_manager(df), str(target))
    assert result.error and "was removed or replaced before the save could finish" in result.msg
    assert target.read_text() == "previous"
