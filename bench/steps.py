"""Cost of running a recorded step through TableopsC.run_step.

Each large case runs one step on a pandas frame of 1,000,000 rows through
run_step and compares it with the same pandas call made directly (best of 5
runs). The small cases run one step 20,000 times on a 3-row frame, for the
fixed cost of a dispatch (an instance override of the runner returns the frame
as it is, so nothing but the dispatch is timed) and of a rename with its
parameter look-ups.
"""
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path[:0] = [str(REPO)]

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

from halvoracore.steps import Step, StepParam, StepType  # noqa: E402
from halvoracore.tableops import TableopsC  # noqa: E402
from halvoracore.wire_base import InMemoryConnConf  # noqa: E402
from benchlib import best, report  # noqa: E402

ROWS = 1_000_000
RUNS = 5
SMALL_CALLS = 20_000


def step(step_type, **params):
    s = Step()
    s.step_type = step_type
    s.step_params = {StepParam[k]: v for k, v in params.items()}
    return s


def grouped_directly(df):
    grouped = df.groupby(["city"]).agg({"price": ["sum", "mean"]})
    grouped.columns = ["price_sum", "price_mean"]
    return grouped.reset_index()


def main():
    rng = np.random.default_rng(7)
    df = pd.DataFrame({"id": np.arange(ROWS), "city": rng.choice(["Oslo", "Rome", "Lima", "Pune"], ROWS),
                       "price": rng.random(ROWS), "qty": rng.integers(0, 100, ROWS)})
    right = pd.DataFrame({"id": np.arange(0, ROWS, 2), "extra": rng.random(ROWS // 2)})
    runner = TableopsC()
    cases = [
        ("rename", step(StepType.RENAME_COLUMN, FROM_COLUMN_NAME="price", TO_COLUMN_NAME="p"),
         lambda: df.rename(columns={"price": "p"})),
        ("filter", step(StepType.RUN_FILTER, FILTER_EXPRESSION="col[qty] > 50"), lambda: df.query("`qty` > 50")),
        # The step's order is stable, the library's default sort of one key is not.
        ("sort", step(StepType.SORT, COLUMN_LIST=["qty"]), lambda: df.sort_values(by=["qty"])),
        ("group_by", step(StepType.GROUP_BY, COLUMN_LIST=["city"], GROUP_BY_AGG_DICT={"price": ["sum", "mean"]}),
         lambda: grouped_directly(df)),
        ("join", step(StepType.JOIN, CONN_CONF=InMemoryConnConf(df=right), LEFT_KEY_COLUMN_NAME="id",
                      RIGHT_KEY_COLUMN_NAME="id", JOIN_TECHNIQUE="Left", JOIN_SUFFIX_FOR_OVERLAP="_r",
                      JOIN_SUMMARY_COLUMN=False),
         lambda: df.merge(right, how="left", left_on="id", right_on="id", suffixes=("", "_r"), indicator=False)),
        ("one_hot", step(StepType.ONE_HOT, COLUMN_NAME="city", COLUMN_PREFIX="c"),
         lambda: df.join(pd.get_dummies(df["city"], prefix="c"), how="left")),
    ]
    for case, s, ref in cases:
        ref_time = best(ref)
        ours = best(lambda: runner.run_step(df, s))
        report(case, ours, ref_time)

    small = pd.DataFrame({"a": [1, 2, 3], "b": ["x", "y", "z"]})
    rename = step(StepType.RENAME_COLUMN, FROM_COLUMN_NAME="a", TO_COLUMN_NAME="A")
    ref_time = best(lambda: [small.rename(columns={"a": "A"}) for _ in range(SMALL_CALLS)])
    ours = best(lambda: [runner.run_step(small, rename) for _ in range(SMALL_CALLS)])
    report("small_rename_per_step", ours / SMALL_CALLS, ref_time / SMALL_CALLS)

    dispatcher = TableopsC()
    dispatcher._step_time_sample = lambda frame, s: frame
    last = step(StepType.TIME_SAMPLE)
    ref_time = best(lambda: [dispatcher._step_time_sample(small, last) for _ in range(SMALL_CALLS)])
    ours = best(lambda: [dispatcher.run_step(small, last) for _ in range(SMALL_CALLS)])
    report("small_dispatch_per_step", ours / SMALL_CALLS, ref_time / SMALL_CALLS)


if __name__ == "__main__":
    main()
