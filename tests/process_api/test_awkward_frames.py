"""Frames fetched from the loopback worker arrive as the worker holds them:
each table row is a file the worker loads, steps it runs, and the frame it
then sends, compared value for value with the same steps run here."""
import csv

import numpy as np
import pandas as pd
import pytest

from halvoracore.steps import Step, StepParam, StepType

BOM = "\ufeff"


def texts(rows, seed=5):
    """Texts that begin with U+FEFF, hold a lone CR, quotes, commas and line ends, or are missing."""
    kinds = np.array([BOM + "first", "x\ry", 'say "hi", twice', "two\nlines", "\r\nstarts", "  ", BOM, None,
                      "plain"], dtype=object)
    return kinds[np.random.default_rng(seed).integers(0, len(kinds), rows)]


def days(rows, seed=6):
    rng = np.random.default_rng(seed)
    values = np.datetime64("2020-02-29T23:59:58") + rng.integers(0, 10**9, rows).astype("timedelta64[s]")
    out = pd.Series(values).astype(str).astype(object)
    out[rng.integers(0, rows, max(1, rows // 10))] = None
    return out


def formula(name, expression):
    return Step(StepType.RUN_FORMULA, {StepParam.NEW_COLUMN_NAME: name, StepParam.FORMULA_EXPRESSION: expression})


def as_dates(column):
    return Step(StepType.CHANGE_COLUMN_TYPE, {StepParam.COLUMN_NAME: column, StepParam.COLUMN_TYPE: "Date Time"})


def large(rows):
    rng = np.random.default_rng(7)
    price = rng.integers(-10**7, 10**7, rows) / 100
    price[rng.integers(0, rows, rows // 20)] = np.nan
    return pd.DataFrame({"note": texts(rows), "n": rng.integers(-1000, 1000, rows), "price": price})


DATED = [as_dates("start"), as_dates("end")]

CASES = {
    # A body of 8 MiB or more, read in parts, each of whose rows begins with U+FEFF.
    "texts beginning with U+FEFF, 300,000 rows": lambda: (
        pd.DataFrame({"note": np.where(np.arange(300_000) % 3, BOM + "lead, then more", BOM + 'x, "q"'),
                      "n": np.arange(300_000)}), []),
    "durations": lambda: (pd.DataFrame({"start": days(50, 1), "end": days(50, 2)}),
                          DATED + [formula("took", "col[end] - col[start]")]),
    "a lone CR inside a text": lambda: (pd.DataFrame({"n": [1, 2, 3], "s": ["x\ry", "\r", "a\r\rb"]}), []),
    "one column of whitespace-only texts": lambda: (pd.DataFrame({"s": [" ", "\t", "  ", " x "]}), []),
    "dates and missing values": lambda: (
        pd.DataFrame({"day": days(40), "n": [None, *range(39)], "s": [None, "a"] * 20}), [as_dates("day")]),
    "long quoted texts": lambda: (
        pd.DataFrame({"s": ['"' + "a, b\n\"c\"\r\n" * 20_000, "", "end"], "n": [1, 2, 3]}), []),
    "10^6 rows": lambda: (large(1_000_000), [formula("half", "col[price] / 2")]),
}


def local_run(df, steps):
    from halvoracore.tableops import TableopsC

    for step in steps:
        df = TableopsC().run_step(df, step)
    return df


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_frames_arrive_as_the_worker_holds_them(make_proc, no_heartbeat, tmp_path, case):
    frame, steps = case()
    path = tmp_path / "awkward.csv"
    # Every text quoted, so that the file itself holds each value whole.
    frame.to_csv(path, index=False, quoting=csv.QUOTE_NONNUMERIC)
    proc = make_proc()
    proc.load({"conn_type": "WORKER_FILE", "file_path": str(path)})
    for step in steps:
        proc.run_step(step)
    fetched = proc.get_df_copy()
    expected = local_run(pd.read_csv(path), steps)
    pd.testing.assert_frame_equal(fetched, expected, check_exact=True)
