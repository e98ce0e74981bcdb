"""Recorded steps on a Dask frame read from CSV files, against plain Dask's
own line for the same operation on the same frame.

1,000,000 rows in 8 CSV files (city text, price double with a tenth
missing, qty whole numbers 0..99, d dates of 40 days), read by
`dd.read_csv` (its row labels start again at 0 in every partition) and
persisted, so that both sides time the step and not the parsing.  Each case
runs the step through TableopsC.run_step and the line a user would write
instead, computed on Dask's threaded scheduler, in turn, best of 7.
"""
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(REPO)]

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

from benchlib import best_in_turn, report  # noqa: E402
from halvoracore.steps import StepType  # noqa: E402
from halvoracore.tableops import TableopsC  # noqa: E402
from steps import step  # noqa: E402

ROWS = 1_000_000
FILES = 8
CITIES = ["Oslo", "Rome", "Lima", "Pune", "Kyiv", "Åsa", "Bergen", "Quito"]


def write_files(folder):
    rng = np.random.default_rng(11)
    price = rng.random(ROWS) * 100
    price[rng.random(ROWS) < 0.1] = np.nan
    rows = pd.DataFrame({"city": rng.choice(CITIES, ROWS), "price": price, "qty": rng.integers(0, 100, ROWS),
                         "d": pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 40 * 24, ROWS), "h")})
    per = ROWS // FILES
    for i in range(FILES):
        rows.iloc[i * per:(i + 1) * per].to_csv(Path(folder) / f"part-{i}.csv", index=False)
    return sorted(str(p) for p in Path(folder).glob("part-*.csv"))


def grouped(ddf, agg, names):
    out = ddf.groupby(["city"]).agg(agg)
    out.columns = names
    return out.reset_index()


def sampled(method):
    return step(StepType.TIME_SAMPLE, TIME_SAMPLE_DATE_COL="d", TIME_SAMPLE_SUMMARY_COL="qty",
                TIME_SAMPLE_AGG_METHOD=method, TIME_SAMPLE_FREQUENCY="D")


def cases(ddf):
    with_median = {"price": ["sum", "median"]}
    return [
        ("dask_csv_rename", step(StepType.RENAME_COLUMN, FROM_COLUMN_NAME="price", TO_COLUMN_NAME="p"),
         lambda: ddf.rename(columns={"price": "p"})),
        ("dask_csv_delete", step(StepType.DELETE_COLUMNS, COLUMN_LIST=["qty"]), lambda: ddf.drop(columns=["qty"])),
        ("dask_csv_update", step(StepType.UPDATE_VALUES, COLUMN_NAME="city", OLD_VALUE="Oslo", NEW_VALUE="Bergen"),
         lambda: ddf.assign(city=ddf["city"].replace("Oslo", "Bergen"))),
        ("dask_csv_filter", step(StepType.RUN_FILTER, FILTER_EXPRESSION="col[qty] > 50"),
         lambda: ddf.query("`qty` > 50")),
        ("dask_csv_formula", step(StepType.RUN_FORMULA, NEW_COLUMN_NAME="w",
                                  FORMULA_EXPRESSION="ROUND(col[price] * 2, 1) + col[qty]"),
         lambda: ddf.assign(w=(ddf["price"] * 2).round(1) + ddf["qty"])),
        ("dask_csv_fill_average", step(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE="average",
                                       COLUMN_LIST=["price"]),
         lambda: ddf.assign(price=ddf["price"].fillna(ddf["price"].mean()))),
        ("dask_csv_group_by", step(StepType.GROUP_BY, COLUMN_LIST=["city"],
                                   GROUP_BY_AGG_DICT={"price": ["sum", "mean"], "qty": ["max"]}),
         lambda: grouped(ddf, {"price": ["sum", "mean"], "qty": ["max"]}, ["price_sum", "price_mean", "qty_max"])),
        ("dask_csv_group_by_median", step(StepType.GROUP_BY, COLUMN_LIST=["city"], GROUP_BY_AGG_DICT=with_median),
         lambda: grouped(ddf, with_median, ["price_sum", "price_median"])),
        # Dask's agg takes no 'nunique': its line is the grouped column's own.
        ("dask_csv_group_by_nunique", step(StepType.GROUP_BY, COLUMN_LIST=["city"],
                                           GROUP_BY_AGG_DICT={"qty": ["nunique"]}),
         lambda: ddf.groupby(["city"])["qty"].nunique().to_frame("qty_nunique").reset_index()),
        # Dask resamples only a sorted index of known divisions: its line sets the dates as the index first.
        *[(f"dask_csv_time_sample_{method}", sampled(method),
           lambda method=method: ddf.set_index("d")["qty"].resample("D").agg(method).reset_index())
          for method in ("sum", "nunique")],
    ]


def main():
    import dask
    import dask.dataframe as dd

    runner = TableopsC()
    with tempfile.TemporaryDirectory() as folder, dask.config.set(scheduler="threads"):
        ddf = dd.read_csv(write_files(folder), parse_dates=["d"]).persist()
        for case, s, plain in cases(ddf):
            # A step may put a column into the frame it is given: each run gets its own handle.
            ours, ref = best_in_turn(lambda: runner.run_step(ddf.copy(), s).compute(), lambda: plain().compute(),
                                     runs=7)
            report(case, ours, ref)


if __name__ == "__main__":
    main()
