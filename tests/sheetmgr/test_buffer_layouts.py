"""Number columns of every byte order and layout NumPy can hand over (binary
formats and np.frombuffer give big-endian and unaligned buffers), through
every road that reads them natively: the written values are the values."""
import json
import sys

import numpy as np
import openpyxl
import pandas as pd
import pytest

from halvoracore.sheetmgr import WorksheetManager
from halvoracore.steps import Step, StepParam, StepType
from halvoracore.tableops import TableopsC
from halvoracore.wire_base import InMemoryConnConf

VALUES = {"f8": [1.5, 2.0, -3.25, 1e300], "f4": [1.5, 2.0, -3.25, 0.125],
          "i8": [7, -2, 2**40, -(2**53)], "i4": [7, -2, 100000, -(2**31)]}
SWAPPED = ">" if sys.byteorder == "little" else "<"


def _unaligned(values):
    """The values in a buffer one byte off their type's alignment."""
    raw = b"\0" + values.tobytes()
    return np.frombuffer(raw, dtype=values.dtype, offset=1, count=len(values))


def _strided(values):
    """Every other item of a longer buffer, in the non-native byte order."""
    doubled = np.repeat(values, 2).astype(values.dtype.newbyteorder(SWAPPED))
    return doubled[::2]


LAYOUTS = {
    "native": lambda v: v,
    "big-endian": lambda v: v.astype(v.dtype.newbyteorder(">")),
    "little-endian": lambda v: v.astype(v.dtype.newbyteorder("<")),
    "unaligned": _unaligned,
    "unaligned big-endian": lambda v: _unaligned(v.astype(v.dtype.newbyteorder(">"))),
    "strided non-native": _strided,
}


def _frame(layout, dtype):
    column = LAYOUTS[layout](np.array(VALUES[dtype], dtype=dtype))
    # copy=False keeps the buffer as it was handed over, as a frame built on it has it.
    df = pd.DataFrame({"a": column}, copy=False)
    assert df["a"].to_numpy().tolist() == VALUES[dtype]
    return df


def _manager(df):
    m = WorksheetManager()
    assert m.load(InMemoryConnConf(df=df)).success
    return m


def _excel(df, path):
    assert _manager(df).export_to_xl(str(path), for_xl_prep=False).success
    with open(path, "rb") as f:  # a file object: openpyxl reads no other name than .xlsx
        return [row[0] for row in list(openpyxl.load_workbook(f)["Data"].iter_rows(values_only=True))[1:]]


def _csv(df, path):
    assert _manager(df).export_to_csv(str(path)).success
    return pd.read_csv(path)["a"].tolist()


def _json(df, path):
    assert _manager(df).export_to_json(str(path)).success
    return list(json.loads(path.read_text())["a"].values())


def _formula(df, path):
    out = df.copy(deep=False)
    TableopsC._step_run_formula(out, Step(StepType.RUN_FORMULA, {
        StepParam.NEW_COLUMN_NAME: "n", StepParam.FORMULA_EXPRESSION: "col[a] * 1"}))
    return out["n"].tolist()


READERS = {
    "excel export": _excel,
    "csv export": _csv,
    "json export": _json,
    "formula": _formula,
}


@pytest.mark.parametrize("dtype", VALUES)
@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("reader", READERS)
def test_values_arrive_as_they_are(tmp_path, reader, layout, dtype):
    df = _frame(layout, dtype)
    before = df["a"].to_numpy().tobytes()
    written = READERS[reader](df, tmp_path / "out")
    # 2**53 and beyond are written as text, to keep every digit.
    assert [int(v) if isinstance(v, str) else v for v in written] == VALUES[dtype]
    assert df["a"].to_numpy().tobytes() == before
