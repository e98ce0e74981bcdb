"""Ordinary steps on ordinary data give pandas' answer on Dask and on
pandas-on-Spark: time samples of whole numbers and truth values over dates
with empty months, sums and means of columns holding +inf and -inf, a
filter dividing by -0.0, and counts and gaps of a category column.  Each
frame is cut so that the values that matter share a Dask partition."""
import dask.dataframe as dd
import numpy as np
import pandas as pd
import pytest

from halvoracore.steps import StepType
from tests.tableops.test_steps_engines import _assert_same

INF = np.inf
# A Dask frame from pandas, and one read from a folder of Parquet files, whose partitions repeat their labels.
ENGINES = ["dask", "dask-files", "spark"]
# Dates of four months with February and May empty, one missing.
DATES = ["2024-01-03", "2024-01-20", "2024-03-05", None, "2024-03-28", "2024-04-02", "2024-06-15", "2024-06-16"]
KEYS = {"text": dict(a="a", b="b", c="c"), "truth": dict(a=True, b=False, c=None)}
KEYS.update(category=KEYS["text"], arrow=KEYS["text"])
TRUTHS = pd.array([True, False, None, True, None, True, False, False], dtype="boolean")


def dated(kind, **columns):
    dates = pd.to_datetime(pd.Series(DATES))
    dates = {"us": dates.astype("datetime64[us]"), "utc": dates.dt.tz_localize("UTC"),
             "arrow": dates.astype("timestamp[us][pyarrow]")}[kind]
    return pd.DataFrame({"d": dates, **columns})


# (id, frame, step type, parameters, whether the rows keep their order, engines)
CASES = [
    ("monthly-sum-of-int64", dated("us", qty=np.arange(1, 9, dtype="int64")), StepType.TIME_SAMPLE,
     dict(TIME_SAMPLE_DATE_COL="d", TIME_SAMPLE_SUMMARY_COL="qty", TIME_SAMPLE_AGG_METHOD="sum",
          TIME_SAMPLE_FREQUENCY="MS"), True, ENGINES),
    # pandas-on-Spark takes no zoned or pyarrow time stamps.
    *[(f"monthly-mean-of-truths-{kind}", dated(kind, ok=TRUTHS), StepType.TIME_SAMPLE,
       dict(TIME_SAMPLE_DATE_COL="d", TIME_SAMPLE_SUMMARY_COL="ok", TIME_SAMPLE_AGG_METHOD="mean",
            TIME_SAMPLE_FREQUENCY="MS"), True, ENGINES if kind == "us" else ["dask", "dask-files"])
      for kind in ("us", "utc", "arrow")],
    # The group a's -inf and +inf meet in the second partition, its other +inf is in the third.
    *[(f"{agg}-of-infinities-by-{name}", pd.DataFrame({
        "k": pd.Series([KEYS[name][k] for k in "bbaabacc"], dtype=dtype),
        "v": pd.array([1.0, 2.0, -INF, INF, None, INF, -INF, 3.0], dtype="Float64")}), StepType.GROUP_BY,
       dict(COLUMN_LIST=["k"], GROUP_BY_AGG_DICT={"v": [agg, "count"]}), False, ENGINES)
      for agg in ("sum", "mean", "max")
      for name, dtype in [("text", object), ("truth", "boolean"), ("category", "category"),
                          ("arrow", "string[pyarrow]")]],
    ("average-of-infinities", pd.DataFrame({"v": pd.array([1.0, 2.0, -INF, INF, None, None, 3.0, 4.0],
                                                          dtype="Float64")}), StepType.HANDLE_MISSING,
     dict(HANDLE_MISSING_TECHNIQUE="average", COLUMN_LIST=["v"]), True, ENGINES),
    # pandas-on-Spark holds a category as its codes, -1 at a gap.
    ("count-of-a-category", pd.DataFrame({"k": list("aabbabcc"), "c": pd.Series(
        ["x", None, "y", None, "x", "z", None, None], dtype="category")}), StepType.GROUP_BY,
     dict(COLUMN_LIST=["k"], GROUP_BY_AGG_DICT={"c": ["count", "first"]}), False, ENGINES),
    ("gaps-of-a-category-deleted", pd.DataFrame({"n": range(8), "c": pd.Series(
        ["x", None, "y", None, "x", "z", None, "y"], dtype="category")}), StepType.HANDLE_MISSING,
     dict(HANDLE_MISSING_TECHNIQUE="delete", COLUMN_LIST=["c"]), True, ENGINES),
    ("filter-by-negative-zero", pd.DataFrame({"f": [-1.0, -2.0, 3.0, -4.0, 5.0, -6.0, 0.0, 7.0],
                                              "f2": [-0.0, 0.0, -0.0, 1.0, 0.0, -0.0, -0.0, 2.0]}),
     StepType.RUN_FILTER, dict(FILTER_EXPRESSION="col[f] / col[f2] > 1"), True, ENGINES),
]
# Dask partitions of 2, 3 and 3 rows.
DIVISIONS = [0, 2, 5, 7]


def comparable(frame):
    """`frame` with each column of objects that holds only numbers and gaps as
    float64 (pandas' mean of objects keeps the objects' dtype), and zoned
    dates as their instants."""
    out = frame.copy()
    for c in out:
        if isinstance(out[c].dtype, pd.DatetimeTZDtype):
            out[c] = out[c].dt.tz_convert(None)
        elif out[c].dtype == object and all(isinstance(v, (int, float)) for v in out[c].dropna()):
            out[c] = out[c].astype("float64")
    return out


def on_engine(engine, df, ps, folder):
    if engine == "spark":
        return ps.from_pandas(df)
    frame = dd.from_pandas(df, npartitions=1, sort=True).repartition(divisions=DIVISIONS)
    if engine == "dask-files":
        frame.to_parquet(str(folder), write_index=False)
        frame = dd.read_parquet(str(folder))
    return frame


@pytest.mark.parametrize("engine, case, df, step_type, params, ordered", [
    pytest.param(engine, *c[:5], id=f"{c[0]}-{engine}") for c in CASES for engine in c[5]])
def test_the_engines_give_pandas_answer(runner, make_step, request, tmp_path, engine, case, df, step_type, params,
                                        ordered):
    ps = request.getfixturevalue("ps") if engine == "spark" else None
    step = make_step(step_type, **params)
    expected = runner.run_step(df.copy(), step)
    result = runner.run_step(on_engine(engine, df, ps, tmp_path / "parts"), step)
    got = result.to_pandas() if engine == "spark" else result.compute()
    if not ordered:
        expected, got = expected.sort_values("k"), got.sort_values("k")
    _assert_same(comparable(got), comparable(expected), ordered=True)
