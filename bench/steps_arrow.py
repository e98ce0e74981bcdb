"""Recorded steps on frames of pyarrow columns, against the library's own line
on the same frame.

pandas: a frame as read_parquet(..., dtype_backend="pyarrow") gives it,
2,000,000 rows of int64[pyarrow] units, string[pyarrow] city and
double[pyarrow] price (a tenth of the prices missing).  Dask: the same rows
with Dask's default text columns (string[pyarrow]) in 8 partitions, on
Dask's threaded scheduler.  Each case runs through TableopsC.run_step and
the line a user would write instead, in turn, best of 5.

The filter's line is the frame's query, which the step hands its filter to.
The sort reads its key as the twin's int64, orders it stably by a native
radix sort (one pass for keys of 1..9) and takes the frame's rows once,
tied rows in runs, as the library's line does after pyarrow's stable sort.
The fill and the updates keep the column's pyarrow dtype, whose values are
the twin's, and do the library's own work on it: the fill looks once more
over the filled column for a NaN held as a value (which the twin fills as a
gap, and pyarrow does not); the updates look at the column's null count,
which tells the twin's family.  No column is read into NumPy.
"""
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(REPO)]

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

from benchlib import best_in_turn, report  # noqa: E402
from halvoracore.steps import Step, StepParam, StepType  # noqa: E402
from halvoracore.tableops import TableopsC  # noqa: E402

ROWS = 2_000_000
PARTITIONS = 8
CITIES = ["Oslo", "Rome", "Lima", "Pune", "Kyiv", "Åsa", "Bergen", "Quito"]
FILTER = "col[units] >= 3"
QUERY = "`units` >= 3"


def step(step_type, **params):
    s = Step()
    s.step_type = step_type
    s.step_params = {StepParam[k]: v for k, v in params.items()}
    return s


def plain_frame():
    rng = np.random.default_rng(5)
    price = rng.integers(100, 10_000, ROWS) / 100
    return pd.DataFrame({"units": rng.integers(1, 10, ROWS), "city": rng.choice(CITIES, ROWS),
                         "price": np.where(rng.random(ROWS) < 0.1, np.nan, price)})


def arrow_frame(plain):
    return pd.DataFrame({"units": pd.array(plain["units"], dtype="int64[pyarrow]"),
                         "city": pd.array(plain["city"], dtype="string[pyarrow]"),
                         "price": pd.array(plain["price"], dtype="double[pyarrow]")})


def grouped(frame):
    out = frame.groupby(["city"]).agg({"units": ["sum"]})
    out.columns = ["units_sum"]
    return out.reset_index()


def updated(frame, column, old, new):
    out = frame.copy(deep=False)
    out[column] = out[column].replace(old, new)
    return out


def filled(frame):
    out = frame.copy(deep=False)
    out[["price"]] = out[["price"]].fillna(0)
    return out


def pandas_cases(runner, df):
    # The fill and the update change the frame they are given: each run gets a shallow copy.
    fresh = lambda s: lambda: runner.run_step(df.copy(deep=False), s)  # noqa: E731
    return [
        ("arrow_filter", lambda: runner.run_step(df, step(StepType.RUN_FILTER, FILTER_EXPRESSION=FILTER)),
         lambda: df.query(QUERY)),
        ("arrow_sort", lambda: runner.run_step(df, step(StepType.SORT, COLUMN_LIST=["units"])),
         lambda: df.sort_values(by=["units"])),
        ("arrow_group_by", lambda: runner.run_step(df, step(StepType.GROUP_BY, COLUMN_LIST=["city"],
                                                            GROUP_BY_AGG_DICT={"units": ["sum"]})),
         lambda: grouped(df)),
        ("arrow_fill", fresh(step(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE="custom", COLUMN_LIST=["price"])),
         lambda: filled(df)),
        ("arrow_update_number", fresh(step(StepType.UPDATE_VALUES, COLUMN_NAME="units", OLD_VALUE="3",
                                           NEW_VALUE="30")),
         lambda: updated(df, "units", 3, 30)),
        ("arrow_update_text", fresh(step(StepType.UPDATE_VALUES, COLUMN_NAME="city", OLD_VALUE="Oslo",
                                         NEW_VALUE="Bergen")),
         lambda: updated(df, "city", "Oslo", "Bergen")),
    ]


def dask_cases(runner, plain):
    import dask.dataframe as dd

    ddf = dd.from_pandas(plain, npartitions=PARTITIONS)
    assert str(ddf["city"].dtype) == "string"
    by_filter = step(StepType.RUN_FILTER, FILTER_EXPRESSION=FILTER)
    by_city = step(StepType.GROUP_BY, COLUMN_LIST=["city"], GROUP_BY_AGG_DICT={"units": ["sum"]})
    return [
        ("dask_strings_filter", lambda: runner.run_step(ddf, by_filter).compute(),
         lambda: ddf.query(QUERY).compute()),
        ("dask_strings_filter_group_by", lambda: runner.run_step(runner.run_step(ddf, by_filter), by_city).compute(),
         lambda: grouped(ddf.query(QUERY)).compute()),
    ]


def main():
    runner = TableopsC()
    plain = plain_frame()
    for case, ours, ref in pandas_cases(runner, arrow_frame(plain)) + dask_cases(runner, plain):
        report(case, *best_in_turn(ours, ref))


if __name__ == "__main__":
    main()
