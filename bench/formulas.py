"""Formula steps against the same expression written by hand.

Data: 1,000,000 rows (numbers, text, dates) for the column-wise cases, and
the numeric ones again at 10,000 rows (where the fused evaluator runs on one
thread); 200,000 rows for the per-row cases, whose reference is pandas' own
row-wise apply with the same function.  Also times translating and compiling
a formula alone, and looking up a formula already translated.

Goals of the fused evaluator, as ratios to the hand-written pandas line:
arithmetic <= 0.4, round_product <= 0.5, if <= 0.5, chain5 <= 0.3, the other
column cases <= 1.05; a cached translation <= 5 us (its reference is 5 us).
"""
import sys
import time
from pathlib import Path

sys.path[:0] = [str(Path(__file__).resolve().parent.parent)]

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

from halvoracore.core_types import HLVEng  # noqa: E402
from halvoracore.steps import Step, StepParam, StepType  # noqa: E402
from halvoracore import tableops  # noqa: E402
from halvoracore.tableops import TableopsC  # noqa: E402
from halvoracore.tableops2 import TableopsC2  # noqa: E402
from benchlib import best, report  # noqa: E402

ROWS = 1_000_000
SMALL_ROWS = 10_000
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


NUMERIC_CASES = {
    "arithmetic": ("col[a] * 2 + col[b] / 3", lambda df: df["a"] * 2 + df["b"] / 3),
    "round": ("ROUND(col[a], 2)", lambda df: df["a"].round(2)),
    "round_product": ("ROUND(col[a] * col[b], 2)", lambda df: (df["a"] * df["b"]).round(2)),
    "if": ("IF(col[a] > 0, col[a], col[b])", lambda df: pd.Series(np.where(df["a"] > 0, df["a"], df["b"]), index=df.index)),
    "chain5": ("(col[a] * 2 + col[b]) * 0.5 - col[a] / 3",
               lambda df: (df["a"] * 2 + df["b"]) * 0.5 - df["a"] / 3),
    "math": ("SQRT(ABS(col[a])) + LN(col[b])", lambda df: np.sqrt(np.abs(df["a"])) + np.log(df["b"])),
}

COLUMN_CASES = {
    **NUMERIC_CASES,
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


def column_cases(df, cases, label):
    for case, (formula, by_hand) in cases.items():
        formula_step = step(formula)
        ours = best(lambda: TableopsC._step_run_formula(df, formula_step), 7)
        ref = best(lambda: assign(df, by_hand), 7)
        report(f"{label}{case}", ours, ref)


def main():
    for rows in (ROWS, SMALL_ROWS):
        print(f"fused evaluator threads at {rows} rows: {tableops._fused_threads(rows)}", flush=True)
    column_cases(frame(ROWS), COLUMN_CASES, "column_")
    column_cases(frame(SMALL_ROWS), NUMERIC_CASES, "small_column_")

    formula = "IF(col[a] > 0, ROUND(col[a], 2), CONCATENATE(UPPER(col[s]), YEAR(col[d])))"
    translate = best(lambda: TableopsC._get_lambda_compiled(
        TableopsC._convert_to_pandas_function(HLVEng.PANDAS, ROWS, formula, TableopsC._all_f_has_fast(formula))), 50)
    report("translate_and_compile", translate, 0.001)
    cached = best(lambda: tableops._formula_cache.prepare(formula, HLVEng.PANDAS), 2000)
    report("translate_cached", cached, 5e-6)

    small = frame(ROW_CASE_ROWS)
    for case, (formula, row_fn) in ROW_CASES.items():
        formula_step = step(formula)
        ours = best(lambda: TableopsC._step_run_formula(small, formula_step), 1)
        ref = best(lambda: small.apply(row_fn, axis=1), 1)
        report(case, ours, ref)


if __name__ == "__main__":
    main()
