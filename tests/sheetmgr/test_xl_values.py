"""Awkward values exported on both writers read back, with openpyxl, as the frame held them."""
import datetime
import decimal
import uuid

import numpy as np
import openpyxl
import pandas as pd
import pytest

from halvoracore.sheetmgr import WorksheetManager
from halvoracore.wire_base import InMemoryConnConf

ID = uuid.UUID("12345678-1234-5678-1234-567812345678")
WHEN = datetime.datetime(2021, 3, 4, 5, 6, 7)

# label, column, what a reader finds (value, cell type), and whether the native writer can take it
CASES = [
    ("float", [0.1 + 0.2, 1.7976931348623157e308, 123456789.12345678, 5e-324, -2.5e-7, 1e16 + 2, 3.0],
     [(0.30000000000000004, "n"), (1.7976931348623157e308, "n"), (123456789.12345678, "n"), (5e-324, "n"),
      (-2.5e-7, "n"), (1e16 + 2, "n"), (3, "n")], True),
    ("float32", np.array([0.1, 1 / 3, 16777216, -1.5], dtype="float32"),
     [(float(np.float32(0.1)), "n"), (float(np.float32(1 / 3)), "n"), (16777216, "n"), (-1.5, "n")], True),
    ("int64", np.array([2**53, -2**53, 2**53 + 1, 2**63 - 1, -2**63], dtype="int64"),
     [(2**53, "n"), (-2**53, "n"), ("9007199254740993", "s"), ("9223372036854775807", "s"),
      ("-9223372036854775808", "s")], True),
    ("uint64", np.array([2**64 - 1, 5], dtype="uint64"), [("18446744073709551615", "s"), (5, "n")], True),
    ("big objects", [2**70, -2**53 - 1, np.int64(7), decimal.Decimal("0.1"), decimal.Decimal("1E+400")],
     [("1180591620717411303424", "s"), ("-9007199254740993", "s"), (7, "n"), (0.1, "n"), ("1E+400", "s")], True),
    ("#N/A", ["#N/A", "#DIV/0!", "#VALUE!", "#NAME?", "=1+2", "#n/a"],
     [("#N/A", "s"), ("#DIV/0!", "s"), ("#VALUE!", "s"), ("#NAME?", "s"), ("=1+2", "s"), ("#n/a", "s")], True),
    ("numpy bools", [np.True_, np.False_, None], [(True, "b"), (False, "b"), (None, "n")], True),
    ("objects", [ID, [1, "a"], {"k": 1.5}, pd.NA, pd.NaT, b"caf\xc3\xa9"],
     [(str(ID), "s"), ("[1, 'a']", "s"), ("{'k': 1.5}", "s"), (None, "n"), (None, "n"), ("café", "s")], True),
    ("datetime64 objects", [np.datetime64("2021-03-04T05:06:07"), np.datetime64("NaT"), np.datetime64("12000-01-01")],
     [(WHEN, "d"), (None, "n"), ("12000-01-01 00:00:00", "s")], False),
    ("late dates", pd.Series(np.array(["2021-03-04T05:06:07", "12000-05-06T07:08:09"], dtype="datetime64[s]")),
     [(WHEN, "d"), ("12000-05-06 07:08:09", "s")], False),
]


def export(df, path, prep=True):
    m = WorksheetManager()
    m.load(InMemoryConnConf(df=df))
    return m.export_to_xl(str(path), for_xl_prep=prep)


def cells(path, sheet):
    book = openpyxl.load_workbook(path)
    return [[(c.value, c.data_type) for c in row] for row in book[sheet].iter_rows()]


def sheets(path, prep, drop_last):
    """Every cell of the workbook; `drop_last` leaves out the last frame column."""
    got = {"Data": cells(path, "Data")}
    if prep:
        got["__Original_Data"] = cells(path, "__Original_Data")
        got["__Data_Types"] = cells(path, "__Data_Types")
    if drop_last:
        got["Data"] = [row[:-1] for row in got["Data"]]
        if prep:
            got["__Original_Data"] = [row[:-1] for row in got["__Original_Data"]]
            got["__Data_Types"] = got["__Data_Types"][:-1]
    return got


@pytest.mark.parametrize("prep", [True, False], ids=["prepared", "plain"])
@pytest.mark.parametrize("label, column, expected, native", CASES, ids=[c[0] for c in CASES])
def test_both_writers_write_what_the_frame_holds(tmp_path, rows_given_to_openpyxl, label, column, expected, native,
                                                 prep):
    df = pd.DataFrame({"n": range(len(expected)), label: column})
    assert export(df, tmp_path / "native.xlsx", prep).success
    # A column of dates sends the whole frame the openpyxl way.
    assert export(df.assign(when=WHEN), tmp_path / "openpyxl.xlsx", prep).success
    assert rows_given_to_openpyxl == [0 if native else len(df), len(df)]
    ours = sheets(tmp_path / "native.xlsx", prep, False)
    assert ours == sheets(tmp_path / "openpyxl.xlsx", prep, True)
    data = ours["Data"]
    assert data[0][-1] == (label, "s")
    # Missing cells read back as None of type "n", whatever the writer.
    assert [row[-1] for row in data[1:]] == expected
    if prep:
        assert ours["__Original_Data"][1:] == data[1:]
        assert ours["__Data_Types"][-1][0] == (label, "s")


@pytest.mark.parametrize("prep", [True, False])
@pytest.mark.parametrize("where", ["cell", "label"])
@pytest.mark.parametrize("writer", [{}, {"when": [WHEN]}], ids=["native", "openpyxl"])
@pytest.mark.parametrize("bad, msg", [
    ("a\ufffeb", "a\ufffeb cannot be used in worksheets."),
    ("a\uffffb", "a\uffffb cannot be used in worksheets."),
    ("a\x00b", "a\x00b cannot be used in worksheets."),
    ("x" * 32768, "A text of 32768 characters is longer than the 32767 characters a cell holds: 'xxxxxxxxxxxxxxxxxxxx'..."),
    ("é" * 32768, "A text of 32768 characters is longer than the 32767 characters a cell holds: 'éééééééééééééééééééé'..."),
], ids=["U+FFFE", "U+FFFF", "NUL", "32768 characters", "32768 two-byte characters"])
def test_texts_a_cell_cannot_hold_are_refused(tmp_path, texts, bad, msg, writer, where, prep):
    df = pd.DataFrame({"t": [bad] if where == "cell" else ["ok"], **writer})
    if where == "label":
        df = df.rename(columns={"t": bad})
    m = WorksheetManager()
    m.load(InMemoryConnConf(df=df))
    path = tmp_path / "x.xlsx"
    result = m.export_to_xl(str(path), for_xl_prep=prep)
    assert result.error and result.msg == "Excel Export Failed failed (" + msg + ")"
    assert texts(m)[-1][0] == "ERROR" and not path.exists()


def test_the_longest_text_a_cell_holds_is_written_whole(tmp_path):
    longest = "é" * 32766 + "\U0001f600"
    for writer in ({}, {"when": [WHEN]}):
        assert export(pd.DataFrame({"t": [longest], **writer}), tmp_path / "l.xlsx").success
        assert cells(tmp_path / "l.xlsx", "Data")[1][1] == (longest, "s")


@pytest.mark.parametrize("shape, prep, msg", [
    ((1, 16384), True, "The export needs 16385 columns with its row-position column, more than the 16384 of an "
                       "Excel sheet"),
    ((1, 16385), False, "The export needs 16385 columns, more than the 16384 of an Excel sheet"),
    ((1048576, 1), True, "The export needs 1048577 rows with its header row, more than the 1048576 of an Excel sheet"),
    ((1048576, 1), False, "The export needs 1048577 rows with its header row, more than the 1048576 of an Excel "
                          "sheet"),
])
def test_sheets_larger_than_a_sheet_are_refused(tmp_path, rows_given_to_openpyxl, shape, prep, msg):
    path = tmp_path / "big.xlsx"
    result = export(pd.DataFrame(np.zeros(shape)), path, prep)
    assert result.error and result.msg == "Excel Export Failed failed (" + msg + ")"
    assert rows_given_to_openpyxl == [] and not (tmp_path / "big.xlsx.tmp").exists()

