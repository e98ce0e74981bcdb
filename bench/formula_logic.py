"""Logic, date-time and statistics formula functions against doing the same
work directly.

Column forms: 1,000,000 rows (date-time cases 200,000; the DATE and DAYS
cases 336,776, the size of a year of flights), each case against
NumPy or pandas making the same calls itself (best of 5).  Row-wise forms:
300,000 calls, each against a plain-Python static method holding the same
body (best of 3).
"""
import datetime as dt
import math
import statistics
import sys
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

from benchlib import best, report  # noqa: E402
from halvoracore.tableops2 import TableopsC2 as T  # noqa: E402

ROWS = 1_000_000
DATE_ROWS = 200_000
CALLS = 300_000

rng = np.random.default_rng(11)
FLAGS = pd.Series(rng.random(ROWS) > 0.5)
FLAGS2 = pd.Series(rng.random(ROWS) > 0.3)
NUMS = pd.Series(rng.uniform(-1, 1, ROWS))
GAPPY = NUMS.where(NUMS > 0)
STAMPS = pd.Series(pd.Timestamp("2000-01-01") + pd.to_timedelta(rng.integers(0, 10**4, DATE_ROWS), unit="D"))
DATE_TEXTS = STAMPS.dt.strftime("%Y-%m-%d")
FLIGHTS = 336_776
PARTS = pd.DataFrame({"year": np.full(FLIGHTS, 2013), "month": rng.integers(1, 13, FLIGHTS),
                      "day": rng.integers(1, 29, FLIGHTS)})
FLIGHT_DAYS = pd.to_datetime(PARTS)


COLUMN_CASES = [
    ("if_fast", lambda: T.hlv_if_fast("PANDAS", ROWS, FLAGS, NUMS, 0.0), lambda: np.where(FLAGS, NUMS, 0.0)),
    ("and_fast", lambda: T.hlv_and_fast("PANDAS", ROWS, FLAGS, FLAGS2, True),
     lambda: np.logical_and(np.logical_and(FLAGS, FLAGS2), True)),
    ("xor_fast", lambda: T.hlv_xor_fast("PANDAS", ROWS, FLAGS, FLAGS2), lambda: np.logical_xor(FLAGS, FLAGS2)),
    ("is_greater_than_fast", lambda: T.hlv_is_greater_than_fast("PANDAS", ROWS, NUMS, 0), lambda: NUMS > 0),
    ("ifna_fast", lambda: T.hlv_ifna_fast("PANDAS", ROWS, GAPPY, 0),
     lambda: GAPPY.fillna(pd.Series(0, dtype=str, index=range(ROWS)))),
    ("year_fast", lambda: T.hlv_year_fast("PANDAS", DATE_ROWS, DATE_TEXTS),
     lambda: pd.to_datetime(DATE_TEXTS).dt.year),
    ("week_of_year_fast", lambda: T.hlv_week_of_year_fast("PANDAS", DATE_ROWS, STAMPS),
     lambda: pd.to_datetime(STAMPS).dt.isocalendar().week.astype(int)),
    ("date_fast", lambda: T.hlv_date_fast("PANDAS", FLIGHTS, PARTS.year, PARTS.month, PARTS.day),
     lambda: pd.to_datetime(PARTS[["year", "month", "day"]])),
    ("days_since_date_fast",
     lambda: T.hlv_days_fast("PANDAS", FLIGHTS, FLIGHT_DAYS, T.hlv_date_fast("PANDAS", FLIGHTS, 2013, 1, 1)),
     lambda: (FLIGHT_DAYS - pd.Timestamp(2013, 1, 1)).dt.days),
    ("month_fast", lambda: T.hlv_month_fast("PANDAS", FLIGHTS, FLIGHT_DAYS), lambda: FLIGHT_DAYS.dt.month),
    ("day_of_week_fast", lambda: T.hlv_day_of_week_fast("PANDAS", FLIGHTS, FLIGHT_DAYS),
     lambda: FLIGHT_DAYS.dt.dayofweek),
    ("time_fast", lambda: T.hlv_time_fast("PANDAS", FLIGHTS, PARTS.month, PARTS.day, 30),
     lambda: pd.to_datetime(pd.DataFrame({"year": 2000, "month": 1, "day": 1, "hour": PARTS.month,
                                          "minute": PARTS.day, "second": 30}))),
    ("edate_d_fast", lambda: T.hlv_edate_d_fast("PANDAS", FLIGHTS, FLIGHT_DAYS, 3),
     lambda: FLIGHT_DAYS + pd.Timedelta(days=3)),
    ("days_fast", lambda: T.hlv_days_fast("PANDAS", DATE_ROWS, STAMPS, "2000-01-01"),
     lambda: (pd.to_datetime(STAMPS) - pd.Series("2000-01-01", dtype="datetime64[ns]",
                                                 index=range(DATE_ROWS))).dt.days),
]


class Ref:
    """The bodies as plain Python static methods."""

    @staticmethod
    def hlv_and(*args):
        for v in args:
            if not v:
                return False
        return True

    @staticmethod
    def hlv_xor(*args):
        if len(args) < 2:
            raise NotImplementedError("XOR needs at least 2 arguments")
        odd = False
        for v in args:
            odd ^= bool(v)
        return odd

    @staticmethod
    def hlv_max(*args):
        if not args:
            return None
        result = None
        for v in args:
            if v is None or v != v:
                continue
            v = float(v)
            if v == v and (result is None or v > result):
                result = v
        return math.nan if result is None else result

    @staticmethod
    def hlv_mina(*args):
        if not args:
            return None
        result = None
        for v in args:
            if v is None or v != v:
                continue
            if v is False:
                v = 0
            elif v is True:
                v = 1
            else:
                try:
                    v = float(v)
                except Exception:
                    v = 0
            if v == v and (result is None or v < result):
                result = v
        return math.nan if result is None else float(result)

    @staticmethod
    def hlv_average(*args):
        values = [float(v) for v in args]
        return sum(values) / len(values)

    @staticmethod
    def hlv_avedev(*args):
        values = [float(v) for v in args]
        mean = sum(values) / len(values)
        return sum(abs(v - mean) for v in values) / len(values)

    @staticmethod
    def hlv_large(*args):
        k = args[-1]
        if k <= 0 or k > len(args) - 1:
            raise ValueError("Wrong Kth largest: " + str(k))
        return sorted(args[:-1])[-k]

    @staticmethod
    def hlv_rank_eq(*args):
        x = float(args[0])
        values = [float(v) for v in args[1:]]
        if x not in values:
            raise ValueError(f"RANK: {x} is not among the values")
        return 1 + sum(v > x for v in values)

    @staticmethod
    def hlv_stdev(*args):
        return statistics.stdev([float(v) for v in args])

    @staticmethod
    def hlv_year(t):
        try:
            return t.year
        except Exception:
            from dateutil.parser import parse
            return parse(t).year


STAMP = dt.datetime(2021, 3, 4, 5, 6, 7)
ROW_CASES = [
    ("and", (True, 1, 2.5)), ("xor", (True, False, 0)), ("max", (3.0, 7, -1.5, 2.0)),
    ("mina", (True, "x", 0.5, 2)), ("average", (1.0, 2.0, 4.0, 8.0)), ("avedev", (1.0, 2.0, 3.0, 4.0)),
    ("large", (3.0, 9.0, 5.0, 2)), ("rank_eq", (5, 3.0, 9.0, 5.0)), ("stdev", (1.0, 2.0, 3.0, 4.0)),
    ("year", (STAMP,)),
]


def main():
    for case, ours, ref in COLUMN_CASES:
        report(case, best(ours, 5), best(ref, 5))
    for name, args in ROW_CASES:
        fn = "hlv_" + name
        timings = [best(lambda f=f: [f(*args) for _ in range(CALLS)], 3) for f in (getattr(T, fn), getattr(Ref, fn))]
        report(f"row_{name}", *timings)


if __name__ == "__main__":
    main()
