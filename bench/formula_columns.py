"""Math and text formula functions against doing the same work directly.

Column forms: 1,000,000 rows, each case against NumPy or pandas making the same
call itself (best of 5).  Row-wise forms: 1,000,000 calls, each against a
plain-Python static method holding the same body (best of 3).  Formula steps
guarded for missing values: a frame shaped like a year of flights (336,776
rows, 3% of air_time missing), each against the pandas line a user would
write (np.where, fillna; best of 15); the goal is a ratio of at most 0.5.
"""
import math
import sys
import time
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

from halvoracore.steps import Step, StepParam, StepType  # noqa: E402
from halvoracore.tableops import TableopsC  # noqa: E402
from halvoracore.tableops2 import TableopsC2 as T  # noqa: E402
from benchlib import best, report  # noqa: E402

ROWS = 1_000_000
CALLS = 1_000_000

rng = np.random.default_rng(7)
NUMS = pd.Series(rng.uniform(-1, 1, ROWS))
NUMS2 = pd.Series(rng.uniform(1, 2, ROWS))
WORDS = pd.Series(rng.choice(["alpha", "Beta", "gamma delta", "ß x", ""], ROWS)).astype("string")


COLUMN_CASES = [
    ("sin_fast", lambda: T.hlv_sin_fast("PANDAS", ROWS, NUMS), lambda: np.sin(NUMS)),
    ("sqrtpi_fast", lambda: T.hlv_sqrtpi_fast("PANDAS", ROWS, NUMS2), lambda: np.sqrt(NUMS2 * np.pi)),
    ("subtract_fast", lambda: T.hlv_subtract_fast("PANDAS", ROWS, NUMS, NUMS2),
     lambda: np.subtract(NUMS, NUMS2, dtype="float")),
    ("sum_fast", lambda: T.hlv_sum_fast("PANDAS", ROWS, NUMS, NUMS2, 1.0),
     lambda: np.sum([NUMS, NUMS2, pd.Series(1.0, index=range(ROWS))], axis=0, dtype="float")),
    ("upper_fast", lambda: T.hlv_upper_fast("PANDAS", ROWS, WORDS), lambda: WORDS.str.upper()),
    ("find_fast", lambda: T.hlv_find_fast("PANDAS", ROWS, "a", WORDS), lambda: WORDS.str.find("a", 0) + 1),
    ("concatenate_fast", lambda: T.hlv_concatenate_fast("PANDAS", ROWS, WORDS, WORDS),
     lambda: WORDS.copy() + WORDS),
]


class Ref:
    @staticmethod
    def hlv_sin(n):
        return math.sin(n)

    @staticmethod
    def hlv_add(n1, n2):
        return n1 + n2

    @staticmethod
    def hlv_sign(n):
        if n > 0:
            return 1
        if n < 0:
            return -1
        return 0

    @staticmethod
    def hlv_upper(t):
        return t.upper()

    @staticmethod
    def hlv_lower(n):
        return str(n).lower()

    @staticmethod
    def hlv_left(t, chars=1):
        return t[:chars]

    @staticmethod
    def hlv_contains(args, pat):
        if type(args) is float:
            return False
        return args.__contains__(pat)

    @staticmethod
    def hlv_concat(*args):
        out = str(args[0])
        for v in args[1:]:
            out += str(v)
        return out


ROW_CASES = [
    ("sin", (0.5,)), ("add", (2, 3.5)), ("sign", (-2.5,)), ("upper", ("alpha",)), ("lower", ("Beta",)),
    ("left", ("gamma", 2)), ("contains", ("gamma delta", "del")), ("concat", ("a", 1, 2.5)),
]


FLIGHTS = 336_776


def flights():
    rng = np.random.default_rng(11)
    air_time = rng.uniform(20, 700, FLIGHTS).round()
    air_time[rng.random(FLIGHTS) < 0.03] = np.nan
    return pd.DataFrame({"distance": rng.integers(17, 4984, FLIGHTS), "air_time": air_time})


def guarded_speed(df):
    return np.where(df["air_time"].isna(), 0, (df["distance"] / df["air_time"] * 60).round(1))


FORMULA_CASES = [
    ("formula_isblank_guard", "IF(ISBLANK(col[air_time]), 0, ROUND(col[distance] / col[air_time] * 60, 1))",
     guarded_speed),
    ("formula_ifna", "IFNA(col[distance] / col[air_time], 0)", lambda df: (df["distance"] / df["air_time"]).fillna(0)),
]


def formula_cases():
    df = flights()
    for case, formula, by_hand in FORMULA_CASES:
        step = Step(StepType.RUN_FORMULA, {StepParam.NEW_COLUMN_NAME: "n", StepParam.FORMULA_EXPRESSION: formula})

        def assign():
            df["n"] = by_hand(df)

        report(case, best(lambda: TableopsC._step_run_formula(df, step), 15), best(assign, 15))


def time_calls(fn, args):
    def run():
        for _ in range(CALLS):
            fn(*args)
    return best(run, 3)


def main():
    for case, ours, ref in COLUMN_CASES:
        report(case, best(ours, 5), best(ref, 5))
    for name, args in ROW_CASES:
        fn = "hlv_" + name
        report(f"row_{name}", time_calls(getattr(T, fn), args), time_calls(getattr(Ref, fn), args))
    formula_cases()


if __name__ == "__main__":
    main()
