"""A sample of the differential table of edge values on pandas-on-Spark:
each formula and filter over the Spark frame gives what the same step gives
on the pandas frame, row by row, or both fail.  Spark holds one type a
column and 64-bit integers: a frame or a result that mixes kinds of values,
or holds whole numbers past 64 bits, is what Spark cannot hold (the README
says so) and is left out of the comparison; nothing else may differ.

Results are read from Spark exactly (collected), not through to_pandas,
which reads a 64-bit integer column with a gap through floats."""
import math

import numpy as np
import pandas as pd
import pytest

from halvoracore.tableops import TableopsC
from tests.formula_steps import formula_step
from tests.tableops2 import test_edge_roads as R
from tests.tableops2.test_edge_roads_dask import engine_findings, filter_step, kept_rows
from tests.tableops2.test_one_reading import run_on

KNOWN_FAILURES = []

# Every tenth function and operator, on its edge frame.
SAMPLE = (list(R.FUNCTIONS) + R.OPERATORS)[::10]
INDEX = "__hlv_row"

FRAME = pd.DataFrame({
    "i": [2**63 - 1, 9007199254740993, 5, 6, -7, 7, 0, -2**62],
    "i2": [1, 1, 0, 2, 3, -3, 0, 1],
    "f": [1.0, 0.0, -2.0, 3.0, math.nan, 2.5, -0.5, math.inf],
    "f2": [0.0, 0.0, 0.0, 1.0, 2.0, 0.0, 4.0, 0.0],
    "x": [4.0, math.nan, math.inf, -1.0, 2.25, 0.0, 1e300, 9007199254740993.0],
    "t": ["(a", None, "bc", "a(c", None, "", "(", "abc"],
})
FORMULAS = ["col[i] // col[i2]", "QUOTIENT(col[i], col[i2])", "col[i] % col[i2]", "INT2(SQRT(col[x]))",
            "INT2(col[x])", "INT2(col[i])", "col[f] / col[f2]", "IF(col[f2] > 0, col[f] / col[f2], -1)"]
FILTERS = ["col[f] / col[f2] > 1", "col[f] / col[f2] < -1", "col[i] % col[i2] > 1", "-col[i] % col[i2] == 2",
           "col[f] * 2 / col[f2] * 3 > 0", "col[i] / col[i2] / 2 < 0", "col[t].startswith('(')",
           "col[t].contains('b')", "col[t].endswith('c')"]


def holds(values):
    """Whether a Spark column can hold `values`: one kind, 64-bit integers."""
    kinds = {R.answer(v)[0] for v in values} - {"missing"}
    past = any(isinstance(v, (int, np.integer)) and not -2**63 <= int(v) < 2**63 for v in values)
    return len(kinds) <= 1 and not past


def spark_holds(df, ps):
    """Whether Spark holds the frame: one kind a column, dates that its
    batches (pandas frames in nanoseconds) hold."""
    dates = [df[c] for c in df if df[c].dtype.kind == "M"]
    if any(((s < R.E.NS_RANGE[0]) | (s > R.E.NS_RANGE[1])).any() for s in dates):
        return False
    try:
        ps.from_pandas(df)
    except Exception:  # noqa: BLE001 - values of mixed kinds in one column
        return False
    return True


def spark_values(ps):
    def values(df, text):
        result = TableopsC().run_step(ps.from_pandas(df), formula_step(text))
        rows = result.to_spark(index_col=INDEX).orderBy(INDEX).select("out").collect()
        return [row[0] for row in rows]
    return values


def spark_rows(ps):
    def rows(df, text):
        return kept_rows(TableopsC().run_step(ps.from_pandas(df), filter_step(text)).to_pandas().sort_index())
    return rows


def marked(items):
    return R.marked(items, known=KNOWN_FAILURES)


def findings(text, df, labels, road):
    want = R.attempt(lambda: run_on(df, text))
    if want[0] == "values" and not holds(want[1]):
        return []
    return engine_findings(text, df, labels, run_on, road, road="spark")


@pytest.mark.parametrize("text", marked(FORMULAS))
def test_spark_gives_what_pandas_gives(ps, text):
    labels = {c: str(FRAME[c].dtype) for c in FRAME}
    assert not (found := findings(text, FRAME, labels, spark_values(ps))), R.report(found)


@pytest.mark.parametrize("name", marked(SAMPLE))
def test_spark_gives_the_edge_values_what_pandas_gives(ps, name):
    text, df, labels, _ = R.single(name, 0)
    if not spark_holds(df, ps):
        pytest.skip("Spark cannot hold the frame")
    assert not (found := findings(text, df, labels, spark_values(ps))), R.report(found)


@pytest.mark.parametrize("text", marked(FILTERS))
def test_spark_filters_keep_the_rows_pandas_keeps(ps, text):
    def rows(frame, filter_text):
        return kept_rows(TableopsC().run_step(frame, filter_step(filter_text)))

    labels = {c: str(FRAME[c].dtype) for c in FRAME}
    assert not (found := engine_findings(text, FRAME, labels, rows, spark_rows(ps), road="spark")), R.report(found)
