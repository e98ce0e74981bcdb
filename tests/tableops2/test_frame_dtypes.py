"""Frames as files and databases give them: the same values in pandas'
nullable dtypes, in pyarrow's, as categories or in date-time units other than
nanoseconds give every formula the same answer as in NumPy's dtypes (float64
with NaN, object with None, datetime64[ns] with NaT), on every road: the
column forms, the fused evaluator and the row by row road.

Each case runs one formula on a frame of NumPy dtypes and on the same values
in another dtype, and compares the two answers, not pinned values."""
import datetime as dt
import io
import math
import sqlite3

import dask
import dask.dataframe as dd
import duckdb
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from tests.formula_steps import formula_step
from halvoracore.tableops import TableopsC

# Families of values: the NumPy column, then the other dtypes of the same values.
NaT = pd.NaT
FAMILIES = {
    "whole": ([1, 2, 3, -4, 0], "int64", ["Int64", "Int32", "int32[pyarrow]", "int64[pyarrow]", "category"]),
    "whole with gaps": ([1, None, 3, -4, 0], "object", ["Int64", "Int32", "int64[pyarrow]", "category"]),
    "past float": ([2**60 + 1, None, 3, -(2**62), 0], "object", ["Int64", "int64[pyarrow]"]),
    "past int64": ([2**64 - 1, 2**63, 3, 0, 1], "object", ["UInt64", "uint64[pyarrow]"]),
    # An empty column read with the nullable backend: no value at all, which
    # the formulas read as whole numbers with gaps are read.
    "no value": ([None] * 5, "object", ["Int8", "Int16", "Int32", "Int64", "UInt8", "UInt16", "UInt32", "UInt64",
                                         "int64[pyarrow]", "uint64[pyarrow]"]),
    "decimal": ([0.5, None, 2.675, -0.0, 45.465], "float64", ["Float64", "double[pyarrow]", "category"]),
    "truth": ([True, False, True, False, True], "bool", ["boolean", "bool[pyarrow]"]),
    "truth with gaps": ([True, None, False, True, False], "object", ["boolean", "bool[pyarrow]", "category"]),
    "text": (["x", None, "straße", "", "İstanbul"], "object",
             ["string[python]", "string[pyarrow]", pd.ArrowDtype(pa.string()), "category"]),
    "date": ([pd.Timestamp("2020-02-29"), NaT, pd.Timestamp("2021-12-31 23:59:30"), pd.Timestamp("1999-01-31"),
              pd.Timestamp("2024-03-01 06:00")], "datetime64[ns]",
             ["datetime64[s]", "datetime64[ms]", "datetime64[us]", "timestamp[us][pyarrow]",
              "timestamp[ns][pyarrow]", "category"]),
    "zoned date": ([pd.Timestamp("2020-02-29", tz="UTC"), NaT, pd.Timestamp("2021-12-31 23:59", tz="UTC"),
                    pd.Timestamp("1999-01-31", tz="UTC"), pd.Timestamp("2024-03-01 06:00", tz="UTC")],
                   "datetime64[ns, UTC]", ["timestamp[us, tz=UTC][pyarrow]"]),
    "duration": ([pd.Timedelta("1 day"), NaT, pd.Timedelta("-3 hours"), pd.Timedelta(0), pd.Timedelta("90s")],
                 "timedelta64[ns]", ["duration[ns][pyarrow]", "duration[us][pyarrow]"]),
}

# Formulas by family; those with N(0) or T(...) run row by row (they have no
# column form), the others column-wise, arithmetic by the fused evaluator.
NUMBERS = ["col[v] * 2 + 1", "SQRT(ABS(col[v]))", "SQRT(ABS(col[v])) + N(0)", "IF(col[v] > 1, 'big', 'small')",
           "IS_GREATER_THAN(col[v], 1)", "IS_EQUAL(col[v], 3)", "IS_UNEQUAL(col[v], 3)", "IS_NTH_ELEMENT(col[v], 2)",
           "IS_LT_OR_EQ(col[v], 0) + N(0)", "ISBLANK(col[v])", "IFNA(col[v], 7)", "STR(col[v])"]
FORMULAS = {
    "whole": NUMBERS,
    "whole with gaps": NUMBERS,
    "no value": NUMBERS + ["IF(ISBLANK(col[v]), 0, col[v])", "TEXT(IFNA(col[v], 0))"],
    "past float": ["col[v] + 1", "IS_GREATER_THAN(col[v], 2**61)", "IS_EQUAL(col[v], 3) + N(0)", "STR(col[v])"],
    "past int64": ["col[v] - 1", "IS_GREATER_THAN(col[v], 2**63)", "STR(col[v]) + T('')"],
    "decimal": NUMBERS + ["ROUND(col[v], 2)"],
    "truth": ["NOT(col[v])", "IF(col[v], 1, 0)", "IS_EQUAL(col[v], True)", "AND(col[v], True)", "NOT(col[v]) + N(0)"],
    "truth with gaps": ["IF(col[v], 1, 0)", "IS_EQUAL(col[v], True)", "IS_UNEQUAL(col[v], False) + N(0)",
                        "ISBLANK(col[v])"],
    "text": ["UPPER(col[v])", "LOWER(col[v])", "SWAPCASE(col[v])", "LEN(col[v])", "CONCAT(col[v], '!')",
             "IS_EQUAL(col[v], 'x')", "IS_GREATER_THAN(col[v], 'a')", "UPPER(T(col[v]))", "ISBLANK(col[v])",
             "IFNA(col[v], 'none')"],
    "date": ["YEAR(col[v])", "MONTH(col[v]) + N(0)", "DAYS(col[v], DATE(2020, 1, 1))",
             "IS_GREATER_THAN(col[v], DATE(2021, 1, 1))", "IS_EQUAL(col[v], '2020-02-29')", "TEXT(col[v])",
             "HOUR(col[v])"],
    "zoned date": ["YEAR(col[v])", "HOUR(col[v]) + N(0)", "IS_EQUAL(col[v], col[v])"],
    "duration": ["TEXT(col[v])", "IS_GREATER_THAN(col[v], col[v])", "IS_EQUAL(col[v], col[v]) + N(0)"],
}


def numpy_frame(family):
    values, dtype, _ = FAMILIES[family]
    return pd.DataFrame({"v": pd.Series(values, dtype=dtype)})


def as_dtype(family, dtype):
    return pd.DataFrame({"v": numpy_frame(family)["v"].astype(dtype)})


def run(df, text, engine_frame=None):
    step = formula_step(text)
    try:
        out = TableopsC().run_step(df if engine_frame is None else engine_frame, step)["out"]
        if hasattr(out, "compute"):
            out = out.compute()
    except Exception as e:  # noqa: BLE001 - the error is the answer here
        return ("error", type(e).__name__)
    return ("values", [reading(v) for v in out.tolist()])


def reading(v):
    """A value as its kind and something comparable: every missing value is one."""
    if v is None or v is pd.NaT or v is pd.NA or (isinstance(v, float) and math.isnan(v)):
        return ("missing",)
    if isinstance(v, (bool, np.bool_)):
        return ("truth", bool(v))
    if isinstance(v, (int, np.integer)):
        return ("whole", int(v))
    if isinstance(v, (float, np.floating)):
        return ("decimal", float(v))
    if isinstance(v, (dt.date, np.datetime64)):
        return ("date", pd.Timestamp(v))
    if isinstance(v, (dt.timedelta, np.timedelta64)):
        return ("duration", pd.Timedelta(v))
    return (type(v).__name__, v)


def cases():
    for family, (_, _, dtypes) in FAMILIES.items():
        for dtype in dtypes:
            for text in FORMULAS[family]:
                yield pytest.param(family, dtype, text, id=f"{family}-{dtype}-{text}")


@pytest.mark.parametrize("family, dtype, text", list(cases()))
def test_a_dtype_gives_what_its_numpy_dtype_gives(family, dtype, text):
    want = run(numpy_frame(family), text)
    frame = as_dtype(family, dtype)
    kept = frame["v"].copy()
    assert run(frame, text) == want
    # The step reads the frame's column without changing it.
    pd.testing.assert_series_equal(frame["v"], kept)


@pytest.mark.parametrize("family, dtype, text", [
    ("whole with gaps", "Int64", "SQRT(ABS(col[v])) + N(0)"),
    ("whole with gaps", "Int64", "IF(col[v] > 1, 'big', 'small')"),
    ("text", "string[pyarrow]", "UPPER(col[v])"),
    # A month beside a gap is a whole number on both roads.
    ("date", "timestamp[us][pyarrow]", "MONTH(col[v]) + N(0)"),
    ("truth with gaps", "boolean", "IS_EQUAL(col[v], True)"),
])
def test_dask_partitions_read_as_pandas(family, dtype, text):
    with dask.config.set(scheduler="synchronous"):
        got = run(None, text, dd.from_pandas(as_dtype(family, dtype), npartitions=2))
    assert got == run(numpy_frame(family), text)


# Whole numbers beside decimals in one column of objects, as a worksheet's
# mixed column holds them: with texts and every form of a gap, and alone.
MIXED = ["a.b", None, math.nan, pd.NA, NaT, 7, 2.5, -0.0, "x", 3, True, "", 45.465, "İ", None, 1e308]
NUMBERS_ONLY = [None, 7, 2.5, -0.0, 3, 45.465, 12, None, 2, 1.5]
KINDS_KEPT = ["IFNA(col[v], 0)", "IF(ISBLANK(col[v]), 0, col[v])", "TEXT(IFNA(col[v], 0))",
              "TEXT(IF(ISBLANK(col[v]), 0, col[v]))", "STR(col[v])"]


@pytest.mark.parametrize("values, text", [
    *[pytest.param(values, text, id=f"{name}-{text}") for name, values in [("with texts", MIXED),
                                                                          ("numbers only", NUMBERS_ONLY)]
      for text in KINDS_KEPT],
    # Row by row (N has no column form), each row's answer as it is.
    pytest.param(NUMBERS_ONLY, "ABS(IFNA(col[v], 0)) + N(0)", id="numbers only-rows")])
def test_a_value_of_objects_keeps_its_kind_whatever_the_other_rows_hold(values, text):
    frame = pd.DataFrame({"v": pd.Series(values, dtype=object)})
    whole = run(frame, text)
    # Each row alone, in a frame of its own, and as the instant reading of one row gives it.
    assert whole == ("values", [run(frame.iloc[[i]].copy(), text)[1][0] for i in range(len(frame))])
    assert whole[1] == [reading(TableopsC.instant_eval(text, frame, i)) for i in range(len(frame))]
    # Dask's partitions of 1, 4, 3 and the rest: one holds 7, 2.5 and -0.0 without a gap.
    with dask.config.set({"dataframe.convert-string": False, "scheduler": "synchronous"}):
        parts = dd.from_pandas(frame, npartitions=1, sort=True).repartition(divisions=[0, 1, 5, 8, len(frame) - 1])
        assert run(None, text, parts) == whole


def readers():
    text = "a,b,s\n1,0.5,x\n,0.25,\n3,,z\n"
    nullable = pd.read_csv(io.StringIO(text), dtype_backend="numpy_nullable")
    # A nullable integer column holds whole numbers, gaps or not; NumPy's
    # reader makes that column float64.
    floats = pd.read_csv(io.StringIO(text)).astype({"s": object})
    plain = floats.assign(a=pd.Series([1, None, 3], dtype=object))
    yield pytest.param(nullable, plain, id="csv numpy_nullable")
    yield pytest.param(nullable.convert_dtypes(dtype_backend="pyarrow"), plain, id="csv pyarrow")
    con = duckdb.connect()
    con.execute("CREATE TABLE t (a INTEGER, b DOUBLE, s VARCHAR)")
    con.execute("INSERT INTO t VALUES (1, 0.5, 'x'), (NULL, 0.25, NULL), (3, NULL, 'z')")
    yield pytest.param(con.execute("SELECT * FROM t").df(), plain, id="duckdb")
    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE t (a INTEGER, b REAL, s TEXT)")
    db.executemany("INSERT INTO t VALUES (?, ?, ?)", [(1, 0.5, "x"), (None, 0.25, None), (3, None, "z")])
    yield pytest.param(pd.read_sql("SELECT * FROM t", db), floats, id="sqlite")


@pytest.mark.parametrize("frame, plain", list(readers()))
@pytest.mark.parametrize("text", ["IF(col[a] > 1, 'big', 'small')", "SQRT(col[a]) + N(0)", "col[a] + col[b]",
                                  "IS_GREATER_THAN(col[a], col[b]) + N(0)", "UPPER(col[s])", "CONCAT(col[s], col[a])",
                                  "IFNA(col[s], 'none')", "ROUND(col[b] * col[a], 1)"])
def test_frames_as_readers_give_them(frame, plain, text):
    assert run(frame.copy(), text) == run(plain.copy(), text)
    # The preview of the row with the gaps, too.
    assert reading(TableopsC.instant_eval(text, frame, 1)) == reading(TableopsC.instant_eval(text, plain, 1))
