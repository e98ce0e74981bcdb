"""Formula steps on small frames, where the fixed cost of a step is the time.

Data: 10 rows (one formula step) and 100 rows (a worksheet of 200 formula
steps, each on the column the one before made), against the same lines
written by hand in pandas.  Each case is the best of many runs of the step
runner, as a worksheet or a preview calls it, taken in turn with the runs of
the line by hand.

Goals, as ratios to pandas: one step <= 0.4, the chain of five <= 0.4, the
worksheet of 200 steps <= 0.6.
"""
import sys
import timeit
import warnings
from pathlib import Path

sys.path[:0] = [str(Path(__file__).resolve().parent.parent)]

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

from halvoracore.steps import Step, StepParam, StepType  # noqa: E402
from halvoracore.tableops import TableopsC  # noqa: E402
from benchlib import report  # noqa: E402

STEP_ROWS = 10
SHEET_ROWS = 100
SHEET_STEPS = 200

CASES = {
    "small_arithmetic": ("col[a] * 2 + col[b] / 3", lambda df: df.a * 2 + df.b / 3),
    "small_chain5": ("(col[a] + col[b]) * col[c] - col[a] / 7 + 1",
                     lambda df: (df.a + df.b) * df.c - df.a / 7 + 1),
}


def frame(rows):
    rng = np.random.default_rng(7)
    return pd.DataFrame({"a": rng.normal(size=rows) * 100, "b": rng.integers(1, 1000, size=rows),
                         "c": rng.normal(size=rows)})


def step(formula, name="n"):
    return Step(StepType.RUN_FORMULA, {StepParam.NEW_COLUMN_NAME: name, StepParam.FORMULA_EXPRESSION: formula})


def assign(df, by_hand):
    df["n"] = by_hand(df)


def per_call(ours, ref, number, runs=25):
    """The fastest of `runs` rounds of `number` calls, per call, in seconds, of
    `ours` and of `ref`, run in turn: on a busy machine both meet the same moments."""
    best_ours = best_ref = float("inf")
    for _ in range(runs):
        best_ours = min(best_ours, timeit.timeit(ours, number=number) / number)
        best_ref = min(best_ref, timeit.timeit(ref, number=number) / number)
    return best_ours, best_ref


def sheet_cases(runner):
    """The worksheet's steps on a fresh copy of the frame, and the same by hand."""
    df = frame(SHEET_ROWS)
    names = [f"s{i}" for i in range(SHEET_STEPS)]
    steps = [step(f"col[{before}] * 2 + 1", name) for before, name in zip(["a"] + names, names)]

    def ours():
        sheet = df.copy()
        for formula_step in steps:
            sheet = runner.run_step(sheet, formula_step)

    def by_hand():
        sheet = df.copy()
        for before, name in zip(["a"] + names, names):
            sheet[name] = sheet[before] * 2 + 1

    return ours, by_hand


def main():
    # A frame of many added columns is fragmented for pandas and ours alike.
    warnings.simplefilter("ignore", pd.errors.PerformanceWarning)
    runner = TableopsC()
    df = frame(STEP_ROWS)
    for case, (formula, by_hand) in CASES.items():
        formula_step = step(formula)
        report(case, *per_call(lambda: runner.run_step(df, formula_step), lambda: assign(df, by_hand), 200))
    ours, by_hand = sheet_cases(runner)
    report("small_sheet200", *per_call(ours, by_hand, 1))


if __name__ == "__main__":
    main()
