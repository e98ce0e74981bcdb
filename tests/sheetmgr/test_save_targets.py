"""What each save of a worksheet manager does with what stands at its target,
with a second save of the same path at the same moment, with a link
planted at its temporary name, and with a path of each kind: str, bytes or
a path object, a name that is not UTF-8 included."""
import json
import os
import stat
from pathlib import Path

import pandas as pd
import pytest

from fakes import save_targets as st
from halvoracore.disk_file import SheetdocFile
from halvoracore.sheetmgr import WorksheetManager
from halvoracore.steps import Step, StepParam, StepType
from halvoracore.tableops import TableopsC
from halvoracore.wire_base import InMemoryConnConf, LocalFileConnConf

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
from halvoracore.steps import Step, StepParam, StepType
from halvoracore.tableops import TableopsC
from halvoracore.wire_base import InMemoryConnConf, LocalFileConnConf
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


NON_UTF8 = b"caf\xe9"


def _save_step(m, path):
    step = Step(StepType.SAVE, {StepParam.CONN_CONF: LocalFileConnConf(file_path=path)})
    TableopsC().run_step(m.sheetdoc.df, step)


# writer: (the save, reading the named file back as a frame)
PATH_WRITERS = {name: (save, read_back) for name, (_, save, read_back) in WRITERS.items()}
PATH_WRITERS["worksheet to a connection"] = (lambda m, p: m.save_sheetdoc(LocalFileConnConf(file_path=p)),
                                             WRITERS["worksheet"][2])
PATH_WRITERS["save step"] = (_save_step, pd.read_csv)
EXPORTS = ("csv", "json", "excel")

# kind: the path given, made from the folder and a file name (bytes)
PATHS = {
    "str": lambda folder, name: str(folder / os.fsdecode(name)),
    "bytes, relative": lambda folder, name: name,
    "bytes, absolute": lambda folder, name: os.fsencode(folder) + b"/" + name,
    "pathlib.Path": lambda folder, name: folder / os.fsdecode(name),
    "non-UTF-8 str": lambda folder, name: str(folder / os.fsdecode(NON_UTF8 + name)),
    "non-UTF-8 bytes, relative": lambda folder, name: NON_UTF8 + name,
    "non-UTF-8 bytes, absolute": lambda folder, name: os.fsencode(folder) + b"/" + NON_UTF8 + name,
}


@pytest.mark.parametrize("kind", PATHS)
@pytest.mark.parametrize("writer", PATH_WRITERS)
def test_the_file_named_is_written(tmp_path, monkeypatch, df, writer, kind):
    save, read_back = PATH_WRITERS[writer]
    monkeypatch.chdir(tmp_path)
    path = PATHS[kind](tmp_path, b"out.data")
    m = _manager(df)
    result = save(m, path)
    assert result is None or result.success, result.msg
    named = os.fsencode(path)
    assert os.listdir(tmp_path) == [os.path.basename(os.fsdecode(named))]
    pd.testing.assert_frame_equal(read_back(os.fsdecode(os.path.abspath(named))), df)
    if writer in EXPORTS:
        # The activity log shows the name as text any reader can show.
        shown = named.decode("utf-8", "backslashreplace")
        assert m.sheetdoc.activity_log_list[-1].activity_text.endswith((" to " + shown, "File: " + shown))


@pytest.mark.parametrize("wrong", [5, None, 2.5, ["out.csv"]], ids=repr)
@pytest.mark.parametrize("writer", PATH_WRITERS)
def test_a_path_of_another_type_is_refused(tmp_path, monkeypatch, df, writer, wrong):
    save, _ = PATH_WRITERS[writer]
    monkeypatch.chdir(tmp_path)
    m = _manager(df)
    if wrong is None and writer in ("save step", "worksheet to a connection"):
        # Both assert that a path is given before its type counts.
        with pytest.raises(AssertionError):
            save(m, wrong)
    elif writer == "save step":
        with pytest.raises(TypeError, match="expected str, bytes or os.PathLike object"):
            save(m, wrong)
    else:
        result = save(m, wrong)
        assert result.error and "expected str, bytes or os.PathLike object" in result.msg + result.details
    assert os.listdir(tmp_path) == []
