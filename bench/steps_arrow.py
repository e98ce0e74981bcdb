"""Recorded steps on frames of pyarrow columns, against the library's own line
on the same frame.

pandas: a frame as read_parquet(..., dtype_backend="pyarrow") gives it,
2,000,000 rows of int64[pyarrow] units, string[pyarrow] city and
double[pyarrow] price (a tenth of the prices missing).  Dask: the same rows
with Dask's default text columns (string[pyarrow]) in 8 partitions, on
Dask's threaded scheduler.  Each case runs through TableopsC.run_step and
the line a user would write instead, in turn, best of 5.

Sorts by every kind of key: 1,000,000 rows of a key, an int64[pyarrow] and a
double[pyarrow] column, the key drawn from 250,000 values (ties) with a
tenth missing, in each dtype a file or a frame gives it: pyarrow time stamps
zoned (s, ms, us, ns) and naive, NumPy's date-times zoned and naive, pyarrow
dates (date32, date64), durations (NumPy and pyarrow), pyarrow and nullable
whole numbers, decimals and truth values, pyarrow texts (string[pyarrow],
string, large_string), object texts and a category of texts; and by two
keys of other kinds, a zoned pyarrow stamp and a category, in two directions.

The filter's line is the frame's query, which the step hands its filter to.
The sort reads its key as the twin's int64, orders it stably by a native
radix sort (one pass for keys of 1..9) and takes the frame's rows once,
tied rows in runs, as the library's line does after pyarrow's stable sort.
A zoned stamp is read as the integers pyarrow stores, its instants counted
from UTC; a masked key beside its gaps; pyarrow's texts and truth values,
and objects that are all texts, by pyarrow's own stable sort, as pandas
sorts pyarrow's; a category by its values' ranks among its categories;
several keys from the last to the first, each stably over the order of
those after it.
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
import pyarrow as pa  # noqa: E402

from benchlib import best_in_turn, report  # noqa: E402
from halvoracore.steps import Step, StepParam, StepType  # noqa: E402
from halvoracore.tableops import TableopsC  # noqa: E402

ROWS = 2_000_000
SORT_ROWS = 1_000_000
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


def sort_keys(rows):
    """One key of each kind, of the same ties and gaps."""
    rng = np.random.default_rng(11)
    ticks = rng.integers(0, rows // 4, rows)
    gaps = rng.random(rows) < 0.1

    def arrow(values, pa_type):
        return pd.array(pa.array(values, mask=gaps, type=pa_type), dtype=pd.ArrowDtype(pa_type))

    def masked(values, dtype):
        out = pd.array(values, dtype=dtype)
        out[gaps] = pd.NA
        return out

    stamps = ticks * 3_600 + 1_700_000_000
    naive = np.where(gaps, np.datetime64("NaT"), (stamps * 10**9).astype("M8[ns]"))
    texts = np.array([f"c{t:06d}" for t in range(rows // 4)], dtype=object)[ticks]
    return {
        **{f"timestamp[{unit}, Europe/Oslo]": arrow(stamps * per, pa.timestamp(unit, "Europe/Oslo"))
           for unit, per in [("s", 1), ("ms", 10**3), ("us", 10**6), ("ns", 10**9)]},
        "timestamp[us]": arrow(stamps * 10**6, pa.timestamp("us")),
        "datetime64[ns]": pd.array(naive),
        "datetime64[ns, Europe/Oslo]": pd.DatetimeIndex(naive).tz_localize("UTC").tz_convert("Europe/Oslo").array,
        "date32": arrow((ticks // 10).astype("int32"), pa.date32()),
        "date64": arrow(ticks // 10 * 86_400_000, pa.date64()),
        "timedelta64[ns]": pd.array(np.where(gaps, np.timedelta64("NaT"), (ticks * 10**9).astype("m8[ns]"))),
        "duration[us]": arrow(ticks * 10**6, pa.duration("us")),
        "int64[pyarrow]": arrow(ticks, pa.int64()),
        "Int64": masked(ticks, "Int64"),
        "double[pyarrow]": arrow(ticks / 8, pa.float64()),
        "Float64": masked(ticks / 8, "Float64"),
        "bool[pyarrow]": arrow(ticks % 2 == 0, pa.bool_()),
        "boolean": masked(ticks % 2 == 0, "boolean"),
        "string[pyarrow]": pd.array(np.where(gaps, None, texts), dtype="string[pyarrow]"),
        "string": arrow(texts, pa.string()),
        "large_string": arrow(texts, pa.large_string()),
        "object": pd.array(np.where(gaps, None, texts), dtype=object),
        "category": pd.Categorical(np.where(gaps, None, texts)),
    }


def sort_cases(runner):
    rng = np.random.default_rng(3)
    rest = {"units": pd.array(rng.integers(1, 10, SORT_ROWS), dtype="int64[pyarrow]"),
            "price": pd.array(rng.integers(100, 10_000, SORT_ROWS) / 100, dtype="double[pyarrow]")}
    by_key = step(StepType.SORT, COLUMN_LIST=["key"])
    keys = sort_keys(SORT_ROWS)
    cases = []
    for kind, key in keys.items():
        df = pd.DataFrame({"key": key, **rest})
        cases.append((f"arrow_sort_key_{kind}", lambda df=df: runner.run_step(df, by_key),
                      lambda df=df: df.sort_values(by=["key"])))
    two = pd.DataFrame({"when": keys["timestamp[us, Europe/Oslo]"], "what": keys["category"], **rest})
    by_two = step(StepType.SORT, COLUMN_LIST=["when", "what"], ASCENDING_LIST=[False, True])
    cases.append(("arrow_sort_keys_zoned_category", lambda: runner.run_step(two, by_two),
                  lambda: two.sort_values(by=["when", "what"], ascending=[False, True])))
    return cases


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
    for case, ours, ref in pandas_cases(runner, arrow_frame(plain)) + sort_cases(runner) + dask_cases(runner, plain):
        report(case, *best_in_turn(ours, ref))


if __name__ == "__main__":
    main()
