"""Every writer takes a path as str, bytes or a path object, a name that is
not UTF-8 included, and writes the file that the path names; a value of any
other type is refused with a TypeError."""
import os
from pathlib import Path

import openpyxl
import pandas as pd
import pytest

from halvoracore.disk_file import SheetdocFile
from halvoracore.sheetmgr import WorksheetManager
from halvoracore.steps import Step, StepParam, StepType
from halvoracore.tableops import TableopsC
from halvoracore.wire_base import InMemoryConnConf, LocalFileConnConf

NON_UTF8 = b"caf\xe9"


def _save_step(m, path):
    step = Step(StepType.SAVE, {StepParam.CONN_CONF: LocalFileConnConf(file_path=path)})
    TableopsC().run_step(m.sheetdoc.df, step)


def _excel_rows(path):
    with open(path, "rb") as f:  # a file object: openpyxl reads no other name than .xlsx
        rows = list(openpyxl.load_workbook(f)["Data"].iter_rows(values_only=True))
    return pd.DataFrame([r[1:] for r in rows[1:]], columns=list(rows[0][1:]))


# writer: (the save, reading the named file back as a frame, whether it reports errors as results)
WRITERS = {
    "csv export": (lambda m, p: m.export_to_csv(p), pd.read_csv, True),
    "json export": (lambda m, p: m.export_to_json(p), pd.read_json, True),
    "excel export": (lambda m, p: m.export_to_xl(p), _excel_rows, True),
    "worksheet save": (lambda m, p: m.save_sheetdoc_to_local_path(p),
                       lambda p: pd.read_csv(SheetdocFile.read_sheetdoc_file(p).present_data_bytes_io), True),
    "worksheet save to a connection": (lambda m, p: m.save_sheetdoc(LocalFileConnConf(file_path=p)),
                                       lambda p: pd.read_csv(SheetdocFile.read_sheetdoc_file(p).present_data_bytes_io),
                                       True),
    "save step": (_save_step, pd.read_csv, False),
}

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


def _manager(df):
    m = WorksheetManager()
    assert m.load(InMemoryConnConf(df=df)).success
    return m


@pytest.fixture
def df():
    return pd.DataFrame({"k": [1, 2, 3], "v": ["a", "é", "c"]})


@pytest.mark.parametrize("kind", PATHS)
@pytest.mark.parametrize("writer", WRITERS)
def test_the_file_named_is_written(tmp_path, monkeypatch, df, writer, kind):
    save, read_back, _ = WRITERS[writer]
    monkeypatch.chdir(tmp_path)
    path = PATHS[kind](tmp_path, b"out.data")
    m = _manager(df)
    result = save(m, path)
    assert result is None or result.success, result.msg
    named = os.fsencode(path)
    assert os.listdir(tmp_path) == [os.path.basename(os.fsdecode(named))]
    pd.testing.assert_frame_equal(read_back(os.fsdecode(os.path.abspath(named))), df)
    if writer.endswith("export"):
        # The activity log shows the name as text any reader can show.
        shown = named.decode("utf-8", "backslashreplace")
        assert m.sheetdoc.activity_log_list[-1].activity_text.endswith((" to " + shown, "File: " + shown))


@pytest.mark.parametrize("wrong", [5, None, 2.5, ["out.csv"]], ids=repr)
@pytest.mark.parametrize("writer", WRITERS)
def test_a_path_of_another_type_is_refused(tmp_path, monkeypatch, df, writer, wrong):
    save, _, reports = WRITERS[writer]
    monkeypatch.chdir(tmp_path)
    m = _manager(df)
    if not reports:
        # The save step asserts a path is given before it looks at its type.
        with pytest.raises(AssertionError if wrong is None else TypeError, match=None if wrong is None else "os.PathLike"):
            save(m, wrong)
    elif writer == "worksheet save to a connection" and wrong is None:
        with pytest.raises(AssertionError):
            save(m, wrong)
    else:
        result = save(m, wrong)
        assert result.error and "TypeError" in result.msg + result.details and "os.PathLike" in result.msg + result.details
    assert os.listdir(tmp_path) == []
