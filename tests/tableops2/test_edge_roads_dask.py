"""The differential table of edge values on Dask: each formula and filter
over a Dask frame of four partitions (1, 4, 3 and 8 rows, the third all
missing) gives what the same step gives on the pandas frame, row by row; or
both fail.  The frames, formulas and comparison are test_edge_roads'."""
import dask
import dask.dataframe as dd
import numpy as np
import pandas as pd
import pytest

from halvoracore.steps import Step, StepParam
from halvoracore.tableops import TableopsC
from tests.formula_steps import formula_step
from tests.tableops2 import test_edge_roads as R
from tests.tableops2.test_one_reading import run_on

# The cases that disagree today, each named by its test's id.  A fix removes
# the entries it mends.
KNOWN_FAILURES = []

PARTITIONS = (1, 4, 3, 8)
ALL_MISSING = 2
# The edge frame and a drawn one of each function and operator.
FRAMES = (0, 3)
COMPOSITIONS = range(0, R.COMPOSITIONS, 4)  # every one a guard (IF)
TEXT_TESTS = ["col[{c}].startswith('(')", "col[{c}].contains('a')", "col[{c}].endswith('c')",
              "col[{c}] == BLANK", "col[{c}] != BLANK"]


def bounds():
    cuts = np.cumsum((0,) + PARTITIONS)
    return cuts[ALL_MISSING], cuts[ALL_MISSING + 1]


def with_missing_partition(df):
    """`df` where every column that holds a gap holds only gaps in the
    partition of ALL_MISSING (objects a mix of None, NaN and NaT)."""
    start, stop = bounds()
    df = df.copy()
    for c in df:
        s = df[c]
        if s.dtype.kind in "iub" and not isinstance(s.dtype, pd.api.extensions.ExtensionDtype):
            continue
        if s.dtype == object:
            s.iloc[start:stop] = [None, np.nan, pd.NaT][: stop - start]
        else:
            s.iloc[start:stop] = None
        df[c] = s
    return df


def on_dask(df):
    assert len(df) == sum(PARTITIONS)
    with dask.config.set({"dataframe.convert-string": False}):  # object columns as pandas holds them
        whole = dd.from_pandas(df, npartitions=1, sort=False)
    cuts = np.cumsum((0,) + PARTITIONS)
    return whole.repartition(divisions=list(cuts[:-1]) + [cuts[-1] - 1], force=True)


def dask_values(df, text):
    return TableopsC().run_step(on_dask(df), formula_step(text)).compute()["out"].tolist()


def filter_step(text):
    step = Step()
    step.step_type = "RUN_FILTER"
    step.step_params = {StepParam.FILTER_EXPRESSION: text}
    return step


def kept_rows(df):
    return df.index.tolist()


def engine_findings(text, df, labels, pandas_road, engine_road, road="dask"):
    """The disagreements of an engine's answer with pandas' on one frame."""
    found = R.Findings(text, df, labels)
    with R.clock(text):
        want = R.attempt(lambda: pandas_road(df, text))
        got = R.attempt(lambda: engine_road(df, text))
    if want[0] == "values" and got[0] == "values":
        if len(want[1]) != len(got[1]):
            found.add("the engines give different lengths", road, None, want, got, first="pandas")
        else:
            R.compare_rows(found, road, want[1], [("values", v) for v in got[1]])
    elif want[0] != got[0]:
        found.add("one engine fails where the other gives values", road, None, want, got, first="pandas")
    return found.found


def formula_findings(text, df, labels):
    return engine_findings(text, df, labels, run_on, dask_values)


def filter_findings(text, df, labels):
    def rows(frame, filter_text):
        return kept_rows(TableopsC().run_step(frame, filter_step(filter_text)))

    return engine_findings(text, df, labels, rows, lambda frame, t: kept_rows(
        TableopsC().run_step(on_dask(frame), filter_step(t)).compute()))


def marked(names, prefix=""):
    return R.marked(names, prefix, KNOWN_FAILURES)


def over_frames(name, findings):
    """The findings of the step of `name` over each of FRAMES."""
    found = []
    for frame_no in FRAMES:
        text, df, labels, _ = R.single(name, frame_no)
        found += findings(text, with_missing_partition(df), labels)
    return found


@pytest.mark.parametrize("name", marked(list(R.FUNCTIONS) + R.OPERATORS))
def test_dask_gives_what_pandas_gives(name):
    assert not (found := over_frames(name, formula_findings)), R.report(found)


@pytest.mark.parametrize("n", marked(COMPOSITIONS, prefix="compose-"))
def test_dask_compositions_with_guards_give_what_pandas_gives(n):
    text, df, labels, _ = R.composition(n)
    assert not (found := formula_findings(text, with_missing_partition(df), labels)), R.report(found)


@pytest.mark.parametrize("op", marked(R.COMPARISONS, prefix="filter-"))
def test_dask_filters_keep_the_rows_pandas_keeps(op):
    assert not (found := over_frames(op, filter_findings)), R.report(found)


@pytest.mark.parametrize("test", marked(TEXT_TESTS, prefix="text-"))
def test_dask_text_tests_keep_the_rows_pandas_keeps(test):
    found = []
    for frame_no in FRAMES:
        rng = R.seeded("text-test", test, frame_no)
        labels, column = R.E.column(rng, "text")
        df = with_missing_partition(pd.DataFrame({"t": column}))
        found += filter_findings(test.format(c="t"), df, {"t": labels})
    assert not found, R.report(found)


# The formulas of the report, over Int64 columns near the int64 limits whose
# third partition has gaps, code points, texts and dates whose guards keep
# the failing rows out.
INT64_MAX = 2**63 - 1
ISSUE_FRAME = pd.DataFrame({
    "I": pd.array([2**62 + 1, INT64_MAX - 8, 1, 2, 3, 1, None, 7, 3, 4, 1, 2, 3, 4, 5, 6], dtype="Int64"),
    "I2": pd.array([3, 4, 1, 1, 1, 1, None, 0, 3, 2, 1, 2, 3, 4, 5, 6], dtype="Int64"),
    "c": [65, 2000000, -1, 66] * 4,
    "bo": [True, False] * 8,
    "td": ["2021-03-04", "no date"] * 8,
    "d": pd.to_datetime(["2020-02-29"] * 16),
})
ISSUE_FORMULAS = ["col[I] + col[I2]", "col[I] - col[I2]", "col[I] // col[I2]", "SUBTRACT(col[I], col[I2])",
                  "QUOTIENT(col[I], col[I2])", "INT2(col[I])",
                  "IF(AND(col[c] >= 0, col[c] < 1114112), CHAR(col[c]), '?')",
                  "IF(col[bo], EDATE_D(EDATE_M(col[td], 1), 2), col[d])"]


@pytest.mark.parametrize("text", ISSUE_FORMULAS)
def test_dask_gives_the_reported_formulas_what_pandas_gives(text):
    labels = {c: str(ISSUE_FRAME[c].dtype) for c in ISSUE_FRAME}
    assert not (found := formula_findings(text, ISSUE_FRAME, labels)), R.report(found)


@pytest.mark.parametrize("test", TEXT_TESTS[:3])
def test_a_text_test_over_missing_values_alone_is_no_match(test):
    df = pd.DataFrame({"t": pd.Series([None, pd.NaT, np.nan, None], dtype=object), "n": range(4)})
    step = filter_step(test.format(c="t"))
    assert kept_rows(TableopsC().run_step(df, step)) == []
    # The rows kept hold the frame's own gaps.
    kept = TableopsC().run_step(df, filter_step(test.format(c="t") + " or col[t] == BLANK"))
    assert [type(v) for v in kept["t"]] == [type(v) for v in df["t"]]
    kept = TableopsC().run_step(on_dask(with_missing_partition(R.E.column(R.seeded(test), "text")[1].to_frame("t"))),
                                step).compute()
    assert all(isinstance(v, str) for v in kept["t"])


# Whole numbers beside gaps through IFNA and IF, read as text: each
# partition must give the kind of value the whole frame gives.
WHOLE_FRAME = pd.DataFrame({"n": pd.array([7, 3, None, 12, 0, None, -4, 5, 9, None, 1, 2, 3, 4, 5, 6], dtype="Int64"),
                            "m": pd.array([None, 2, 3, None, 5, 6, 7, 8, 9, 10, None, 12, 13, 14, 15, 16],
                                          dtype="int64[pyarrow]")})
WHOLE_FORMULAS = ["TEXT(IFNA(col[n], 0))", "ZFILL(LOWER(IFNA(col[n], 'z')), 4)", "TEXT(IF(ISBLANK(col[n]), 0, col[n]))",
                  "UPPER(TEXT(IFNA(col[m], col[n])))", "TEXT(IF(col[n] > 2, col[n], IFNA(col[m], -1)))",
                  "ZFILL(TEXT(IFNA(col[n] + col[m], 0)), 3)"]


# A partition whose sums are all missing holds them as NaN, which the fill
# turns into the decimal 0.0, where the whole frame's objects take the 0.
WHOLE_KNOWN = {"ZFILL(TEXT(IFNA(col[n] + col[m], 0)), 3)"}


@pytest.mark.parametrize("text", [pytest.param(t, marks=[pytest.mark.xfail(strict=False)] if t in WHOLE_KNOWN else [])
                                  for t in WHOLE_FORMULAS])
def test_dask_reads_whole_numbers_through_ifna_as_text_as_pandas_does(text):
    df = with_missing_partition(WHOLE_FRAME)
    labels = {c: str(df[c].dtype) for c in df}
    assert not (found := formula_findings(text, df, labels)), R.report(found)
