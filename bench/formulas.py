"""Formula steps against the same expression written by hand.

Data: 1,000,000 rows (numbers, text, dates) for the column-wise cases and
200,000 rows for the per-row cases, whose reference is pandas' own row-wise
apply with the same function.  Also times translating and compiling a
formula alone.
"""
import sys
import time
from pathlib import Path

sys.path[:0] = [str(Path(__file__).resolve().parent.parent)]

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

from halvoracore.core_types import HLVEng  # noqa: E402
from halvoracore.steps import Step, StepParam, StepType  # noqa: E402
from halvoracore.tableops import TableopsC  # noqa: E402
from halvoracore.tableops2 import TableopsC2  # noqa: E402
from benchlib import best, report  # noqa: E402

ROWS = 1_000_000
ROW_CASE_ROWS = 200_000


def frame(rows):
    rng = np.random.default_rng(7)
    return pd.DataFrame({
        "a": rng.normal(size=rows) * 100,
        "b": rng.integers(1, 1000, size=rows),
        "s": rng.choice(["alpha", "beta", "gamma"], size=rows).astype(object),
        "d": pd.Timestamp("2000-01-01") + pd.to_timedelta(rng.integers(0, 9000, size=rows), unit="D"),
    })


def step(formula):
    return Step(StepType.RUN_FORMULA, {StepParam.NEW_COLUMN_NAME: "n", StepParam.FORMULA_EXPRESSION: formula})


COLUMN_CASES = {
    "arithmetic": ("col[a] * 2 + col[b] / 3", lambda df: df["a"] * 2 + df["b"] / 3),
    "round": ("ROUND(col[a], 2)", lambda df: df["a"].round(2)),
    "if": ("IF(col[a] > 0, col[a], col[b])", lambda df: pd.Series(np.where(df["a"] > 0, df["a"], df["b"]), index=df.index)),
    "concatenate": ("CONCATENATE(col[s], '-', col[s])", lambda df: df["s"] + "-" + df["s"]),
    "upper": ("UPPER(col[s])", lambda df: df["s"].str.upper()),
    "year": ("YEAR(col[d])", lambda df: df["d"].dt.year),
}

ROW_CASES = {
    "row_max": ("MAX(col[a], col[b])", lambda r: TableopsC2.hlv_max(r["a"], r["b"])),
    "row_average": ("AVERAGE(col[a], col[b], 5)", lambda r: TableopsC2.hlv_average(r["a"], r["b"], 5)),
}


def assign(df, by_hand):
    df["n"] = by_hand(df)


def main():
    df = frame(ROWS)
    for case, (formula, by_hand) in COLUMN_CASES.items():
        formula_step = step(formula)
        ours = best(lambda: TableopsC._step_run_formula(df, formula_step), 7)
        ref = best(lambda: assign(df, by_hand), 7)
        report(f"column_{case}", ours, ref)

    formula = "IF(col[a] > 0, ROUND(col[a], 2), CONCATENATE(UPPER(col[s]), YEAR(col[d])))"
    translate = best(lambda: TableopsC._get_lambda_compiled(
        TableopsC._convert_to_pandas_function(HLVEng.PANDAS, ROWS, formula, TableopsC._all_f_has_fast(formula))), 50)
    report("translate_and_compile", translate, 0.001)

    small = frame(ROW_CASE_ROWS)
    for case, (formula, row_fn) in ROW_CASES.items():
        formula_step = step(formula)
        ours = best(lambda: TableopsC._step_run_formula(small, formula_step), 1)
        ref = best(lambda: small.apply(row_fn, axis=1), 1)
        report(case, ours, ref)


if __name__ == "__main__":
    main()
