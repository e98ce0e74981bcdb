"""The same recorded steps give the same frame on pandas, Dask and Spark.

Each sequence of the table runs on a pandas frame, on a Dask frame of three
partitions computed by a pool of worker processes (whatever reaches the
workers must pickle), made from pandas and read from a folder of Parquet
files (whose partitions start their labels again at 0), and on a
pandas-on-Spark frame of the module's local session. The results, computed, must have the same columns, the same dtype
families and the same values; rows are compared sorted where the steps fix no
order. Where the step's own description gives an engine a result of its own,
the case names the difference and checks that instead.
"""
import base64
import contextlib
import glob
import os
import re

import numpy as np
import pandas as pd
import pytest

from halvoracore.steps import StepType
from halvoracore.wire_base import InMemoryConnConf, LocalFileConnConf

# Nine rows, three per Dask partition: duplicate keys, a column name with a
# space, missing values of every kind, dates with gaps (no February, no May)
# and a missing date.
BASE = pd.DataFrame({
    "id": range(1, 10),
    "key": [1, 1, 2, 2, 3, 3, 4, 4, 5],
    "city": ["Oslo", None, "Bergen", "Oslo", "Tromsø", None, "Odda", "bergen", "Alta"],
    "first name": ["Ann", "Bob", "Cy", "Di", "Ed", "Flo", "Gus", "Hal", "Ivy"],
    "v": [1.0, np.nan, 3.0, 4.0, 5.0, np.nan, 7.0, 8.0, 9.0],
    "d": pd.to_datetime(["2024-01-03", "2024-01-20", "2024-03-05", None, "2024-03-28", "2024-04-02",
                         "2024-06-15", "2024-06-16", "2024-07-01"]),
    "tags": ["a-b", "c", "d-e-f", None, "g-h", "i", "j-k", "l", "m-n-o"],
    "k": ["B", "b", "B", "a", "b", "B", "a", "b", "B"],
    "n": ["1.5", "2", "3", "4", "5.25", "6", "7", "8", "9"],
    "when": ["2024-02-01", "soon", "2024-02-03", None, "2024-02-05", "2024-02-06", "2024-02-07", "2024-02-08",
             "2024-02-09"],
    "flag": [0, 1, 1, 0, 1, 0, 0, 1, 1],
})
RIGHT = pd.DataFrame({"key": [1, 2, 2, 6], "city": ["X", "Y", "Z", "W"], "size": [10, 20, 30, 60]})


def _b64(text):
    return base64.b64encode(text.encode()).decode()


class Differs:
    """What the step's description gives this engine instead of pandas' result."""

    def __init__(self, why, adjust=None, refuses=None, note=None):
        self.why, self.adjust, self.refuses, self.note = why, adjust, refuses, note


def _without_summary(expected, got):
    return expected.drop(columns=["_join_summary"]), got


def _empty_extra_pieces(expected, got):
    extra = [c for c in got.columns if c not in expected.columns]
    assert extra and all(got[c].isna().all() for c in extra)
    return expected, got.drop(columns=extra)


def _unsorted(expected, got):
    # Dask leaves the frame as it was: the expected frame is the input.
    return BASE, got


SORT_NOTE = "DASK engine does not support sorting\n"
CROSS_NOTE = "Cross join is experimental and might not work.\n"
EXPERIMENTAL = {"dask": Differs("cross join is experimental: Dask's merge has no cross join", note=CROSS_NOTE,
                                refuses=(ValueError, "does not support how='cross'")),
                "spark": Differs("cross join is experimental", note=CROSS_NOTE)}

# (id, steps, ordered, differences). `steps` takes the case's tools (`s`):
# s.step(type, **params), s.right (the right-hand frame on the engine),
# s.path (a file path of the case).
CASES = [
    ("delete-rename", lambda s: [
        s.step(StepType.DELETE_COLUMNS, COLUMN_LIST=["tags", "when"]),
        s.step(StepType.RENAME_COLUMN, FROM_COLUMN_NAME="city", TO_COLUMN_NAME="town"),
        s.step(StepType.RENAME_COLUMNS, COLUMNS_DICT={"first name": "given name", "v": "value"})], False, {}),
    ("text-keeps-missing", lambda s: [
        s.step(StepType.CHANGE_COLUMN_TYPE, COLUMN_NAME="city", COLUMN_TYPE="Text"),
        s.step(StepType.CHANGE_COLUMN_TYPE, COLUMN_NAME="v", COLUMN_TYPE="String"),
        s.step(StepType.RUN_FILTER, FILTER_EXPRESSION="col[city] == BLANK or col[v] == BLANK")], False, {}),
    ("numbers-and-boolean", lambda s: [
        s.step(StepType.CHANGE_COLUMN_TYPE, COLUMN_NAME="n", COLUMN_TYPE="Decimal"),
        s.step(StepType.CHANGE_COLUMN_TYPE, COLUMN_NAME="key", COLUMN_TYPE="Double"),
        s.step(StepType.CHANGE_COLUMN_TYPE, COLUMN_NAME="id", COLUMN_TYPE="Integer"),
        s.step(StepType.CHANGE_COLUMN_TYPE, COLUMN_NAME="flag", COLUMN_TYPE="Boolean"),
        s.step(StepType.CHANGE_COLUMN_TYPE, COLUMN_NAME="city", COLUMN_TYPE="Boolean")], False, {}),
    ("date-then-month", lambda s: [
        s.step(StepType.CHANGE_COLUMN_TYPE, COLUMN_NAME="when", COLUMN_TYPE="Date Time"),
        s.step(StepType.RUN_FORMULA, NEW_COLUMN_NAME="month", FORMULA_EXPRESSION="MONTH(col[when]) + DAY(col[d])")],
     False, {}),
    ("filter-space-name", lambda s: [
        s.step(StepType.RUN_FILTER, FILTER_EXPRESSION="col[first name] != 'Bob' and col[v] >= 3")], False, {}),
    ("filter-blank", lambda s: [s.step(StepType.RUN_FILTER, FILTER_EXPRESSION="col[city] == BLANK")], False, {}),
    ("filter-not-blank", lambda s: [s.step(StepType.RUN_FILTER, FILTER_EXPRESSION="col[city] !=  BLANK")], False, {}),
    ("filter-text-tests", lambda s: [s.step(StepType.RUN_FILTER, FILTER_EXPRESSION=(
        "col[city].startswith('O') or col[city].endswith(\"en\") or (col[city].contains('r.m') and col[id] > 1)"))],
     False, {}),
    ("filter-not-text-test", lambda s: [
        s.step(StepType.RUN_FILTER, FILTER_EXPRESSION="not col[city].startswith('O')")], False, {}),
    ("empty-partition-split", lambda s: [
        s.step(StepType.RUN_FILTER, FILTER_EXPRESSION="col[id] > 3"),
        s.step(StepType.SPLIT_COLUMN, COLUMN_NAME="tags", SPLIT_USING="-", NUMBER_OF_SPLITS=1)], False, {}),
    ("split-without-count", lambda s: [s.step(StepType.SPLIT_COLUMN, COLUMN_NAME="tags", SPLIT_USING="-")], False,
     {"dask": Differs("the Dask split asks for 10 splits and keeps their empty pieces", adjust=_empty_extra_pieces)}),
    ("formula-columns", lambda s: [
        s.step(StepType.RUN_FORMULA, NEW_COLUMN_NAME="w", FORMULA_EXPRESSION="ROUND(col[v] * 2, 1) + col[key]")],
     False, {}),
    ("formula-per-row-typed", lambda s: [
        s.step(StepType.RUN_FORMULA, NEW_COLUMN_NAME="w", FORMULA_EXPRESSION="AVERAGE(col[id], col[key])",
               FORMULA_RETURN_TYPE="Decimal")], False,
     {"spark": Differs("Spark refuses a typed per-row formula", refuses=(AttributeError, "Wrong engine SPARK"))}),
    ("one-hot-by-case", lambda s: [s.step(StepType.ONE_HOT, COLUMN_NAME="k", COLUMN_PREFIX="k")], False, {}),
    ("categorical-map", lambda s: [s.step(StepType.CATEGORICAL_MAP, COLUMN_NAME="k", COLUMN_SUFFIX="code")], False, {}),
    ("missing-delete", lambda s: [
        s.step(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE="delete", COLUMN_LIST=["city"]),
        s.step(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE="delete")], False, {}),
    ("missing-fills", lambda s: [
        s.step(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE="custom", COLUMN_LIST=["v"],
               HANDLE_MISSING_CUSTOM_VALUE="7.0"),
        s.step(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE="average", COLUMN_LIST=["tags", "city"])], False, {}),
    ("missing-statistics", lambda s: [
        s.step(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE="maximum", COLUMN_LIST=["v"])], False, {}),
    ("missing-polynomial", lambda s: [
        s.step(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE="polynomial", COLUMN_LIST=["v"])], False, {}),
    ("update-values", lambda s: [
        s.step(StepType.UPDATE_VALUES, COLUMN_NAME="city", OLD_VALUE="Oslo", NEW_VALUE=None),
        s.step(StepType.UPDATE_VALUES, COLUMN_NAME="v", OLD_VALUE=None, NEW_VALUE="0"),
        s.step(StepType.UPDATE_VALUES, COLUMN_NAME="key", OLD_VALUE="2", NEW_VALUE="20"),
        s.step(StepType.RUN_FILTER, FILTER_EXPRESSION="col[city] == BLANK")], False, {}),
    ("code-named-index", lambda s: [s.step(StepType.RUN_CODE, CODE_BLOCK=_b64(
        "def means(df):\n    return df.groupby('k')[['v']].mean()\n"))], False, {}),
    ("code-frame", lambda s: [s.step(StepType.RUN_CODE, CODE_BLOCK=_b64(
        "def double(df):\n    df['w'] = df['v'] * 2\n    return df\n"))], False, {}),
    ("sql", lambda s: [s.step(StepType.RUN_SQL, TABLE_NAME="people", CODE_BLOCK=_b64(
        "SELECT k, count(*) AS n, min(d) AS first_d, sum(v) AS total FROM people GROUP BY k"))], False, {}),
    ("sql-star", lambda s: [s.step(StepType.RUN_SQL, TABLE_NAME="people", CODE_BLOCK=_b64(
        "SELECT * FROM people WHERE v > 2"))], False, {}),
    ("sort", lambda s: [s.step(StepType.SORT, COLUMN_LIST=["k", "id"], ASCENDING_LIST=[True, False])], True,
     {"dask": Differs("Dask does not sort: a note, and the frame unchanged", adjust=_unsorted, note=SORT_NOTE)}),
    ("group-by", lambda s: [s.step(StepType.GROUP_BY, COLUMN_LIST=["key"],
                                   GROUP_BY_AGG_DICT={"v": ["sum", "mean"], "id": ["max"]})], False, {}),
    ("time-sample-months", lambda s: [s.step(
        StepType.TIME_SAMPLE, TIME_SAMPLE_DATE_COL="d", TIME_SAMPLE_SUMMARY_COL="v", TIME_SAMPLE_AGG_METHOD="sum",
        TIME_SAMPLE_FREQUENCY="MS")], True, {}),
    ("time-sample-weeks", lambda s: [s.step(
        StepType.TIME_SAMPLE, TIME_SAMPLE_DATE_COL="d", TIME_SAMPLE_SUMMARY_COL="v", TIME_SAMPLE_AGG_METHOD="mean",
        TIME_SAMPLE_FREQUENCY="W")], True, {}),
    ("save-twice", lambda s: [s.step(StepType.SAVE, CONN_CONF=LocalFileConnConf(file_path=s.path)),
                              s.step(StepType.RUN_FILTER, FILTER_EXPRESSION="col[id] > 2"),
                              s.step(StepType.SAVE, CONN_CONF=LocalFileConnConf(file_path=s.path))], False, {}),
    ("join-inner-summary", lambda s: [s.step(
        StepType.JOIN, CONN_CONF=InMemoryConnConf(df=s.right), LEFT_KEY_COLUMN_NAME="key",
        RIGHT_KEY_COLUMN_NAME="key", JOIN_TECHNIQUE="Inner", JOIN_SUFFIX_FOR_OVERLAP="_r", JOIN_SUMMARY_COLUMN=True)],
     False, {"spark": Differs("no _join_summary on Spark", adjust=_without_summary)}),
    ("join-left", lambda s: [s.step(
        StepType.JOIN, CONN_CONF=InMemoryConnConf(df=s.right), LEFT_KEY_COLUMN_NAME="key",
        RIGHT_KEY_COLUMN_NAME="key", JOIN_TECHNIQUE="Left", JOIN_SUFFIX_FOR_OVERLAP="_r", JOIN_SUMMARY_COLUMN=False)],
     False, {}),
    ("join-cross", lambda s: [s.step(
        StepType.JOIN, CONN_CONF=InMemoryConnConf(df=s.right), LEFT_KEY_COLUMN_NAME="key",
        RIGHT_KEY_COLUMN_NAME="key", JOIN_TECHNIQUE="Cross", JOIN_SUFFIX_FOR_OVERLAP="_r", JOIN_SUMMARY_COLUMN=False)],
     False, EXPERIMENTAL),
]


# The steps that read Dask data while they run, because their result needs it.
READS_ON_DASK = {
    "one-hot-by-case": "categorize reads the categories",
    "categorical-map": "the mapping is made of the distinct values",
    "sql": "DuckDB reads the partitions", "sql-star": "DuckDB reads the partitions",
    "time-sample-months": "the first and last dates fix the periods",
    "time-sample-weeks": "the first and last dates fix the periods",
    "save-twice": "the file is written",
}


def _no_compute(*args, **kwargs):
    raise AssertionError("a step computed its Dask frame")


class Tools:
    def __init__(self, engine, make_step, path, ps):
        self.engine, self.step, self.path, self._ps = engine, make_step, path, ps
        self._written = 0
        self.right = self.frame(RIGHT)

    def frame(self, pdf):
        pdf = pdf.copy()
        if self.engine.startswith("dask"):
            import dask.dataframe as dd

            frame = dd.from_pandas(pdf, npartitions=3)
            if self.engine == "dask-files":
                self._written += 1
                folder = f"{self.path}.parts-{self._written}"
                frame.to_parquet(folder, write_index=False)
                frame = dd.read_parquet(folder)
            return frame
        if self.engine == "spark":
            return self._ps.from_pandas(pdf)
        return pdf


def _run(runner, tools, steps, lazy=False):
    import dask

    frame = tools.frame(BASE)
    recorded = steps(tools)
    with dask.config.set(scheduler=_no_compute) if lazy else contextlib.nullcontext():
        for step in recorded:
            frame = runner.run_step(frame, step)
    if recorded[-1].step_type == StepType.SAVE:
        return _read_back(tools.path)
    if tools.engine.startswith("dask"):
        return frame.compute()
    if tools.engine == "spark":
        return frame.to_pandas()
    return frame


def _read_back(path):
    """The CSV a save wrote: one file, or a folder of parts."""
    parts = sorted(glob.glob(os.path.join(path, "*"))) if os.path.isdir(path) else [path]
    frames = [pd.read_csv(p) for p in parts if not os.path.basename(p).startswith(("_", "."))]
    frame = pd.concat([f for f in frames if len(f.columns)], ignore_index=True)
    # Spark writes its dates in ISO form with the zone, pandas and Dask without.
    frame["d"] = pd.to_datetime(frame["d"], format="ISO8601", utc=True).dt.tz_localize(None)
    return frame


def _family(dtype):
    if isinstance(dtype, pd.CategoricalDtype):
        return _family(dtype.categories.dtype)
    if pd.api.types.is_bool_dtype(dtype):
        return "bool"
    if pd.api.types.is_numeric_dtype(dtype):
        return "number"
    if pd.api.types.is_datetime64_any_dtype(dtype):
        return "date"
    return "text"


def _comparable(frame, ordered):
    columns = {}
    for name in frame.columns:
        column = frame[name].reset_index(drop=True)
        family = _family(column.dtype)
        if family == "number":
            column = column.astype("float64")
        elif family == "date":
            column = column.astype("datetime64[ns]")
        else:
            column = column.astype(object).where(column.notna(), None)
        columns[name] = column
    table = pd.DataFrame(columns, columns=list(frame.columns))
    if not ordered:
        table = table.sort_values(list(table.columns), na_position="last", kind="stable", key=_sort_key)
    return table.reset_index(drop=True)


def _sort_key(column):
    return column.map(lambda value: (value is None, str(value))) if column.dtype == object else column


def _assert_same(got, expected, ordered):
    assert list(got.columns) == list(expected.columns)
    assert [_family(t) for t in got.dtypes] == [_family(t) for t in expected.dtypes]
    pd.testing.assert_frame_equal(_comparable(got, ordered), _comparable(expected, ordered), check_dtype=False)


@pytest.mark.parametrize("engine", ["dask", "dask-files", "spark"])
@pytest.mark.parametrize("case, steps, ordered, differences", [pytest.param(*case, id=case[0]) for case in CASES])
def test_steps_agree_with_pandas(runner, make_step, ps, dask_client, tmp_path, capsys, engine, case, steps, ordered,
                                 differences):
    expected = _run(runner, Tools("pandas", make_step, str(tmp_path / "pandas.csv"), ps), steps)
    capsys.readouterr()
    tools = Tools(engine, make_step, str(tmp_path / f"{engine}.csv"), ps)
    differs = differences.get(engine.partition("-")[0])
    if differs and differs.refuses:
        error, message = differs.refuses
        with pytest.raises(error, match=re.escape(message)):
            _run(runner, tools, steps)
    else:
        # On Dask the steps only build the graph, unless their result needs the data.
        got = _run(runner, tools, steps, lazy=engine.startswith("dask") and case not in READS_ON_DASK)
    if differs and differs.note:
        assert differs.note in capsys.readouterr().out
    if differs and differs.refuses:
        return
    if differs and differs.adjust:
        expected, got = differs.adjust(expected, got)
    _assert_same(got, expected, ordered)
