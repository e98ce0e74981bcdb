"""The column a formula step adds is the one `df[name] = values` adds, on every kind of frame.

The step puts a new column of plain NumPy values straight into the frame's
blocks; each case here holds it to pandas' own assignment of the same values.
"""
import warnings

import numpy as np
import pandas as pd
import pytest

from formula_steps import formula_step
from halvoracore.steps import StepParam
from halvoracore.tableops import TableopsC

FORMULAS = {
    "col[a] * 2 + 1": lambda df: df["a"] * 2 + 1,  # the fused evaluator's float64
    "col[i] + 1": lambda df: df["i"] + 1,  # int64
    "col[a] > 0": lambda df: df["a"] > 0,  # truth values
    "UPPER(col[s])": lambda df: df["s"].str.upper(),  # objects
    "YEAR(col[d])": lambda df: df["d"].dt.year,
}


def plain(rows=5):
    return pd.DataFrame({"a": np.linspace(-2, 2, rows), "i": np.arange(rows), "s": list("abcdefgh"[:rows]),
                         "d": pd.date_range("2021-01-01", periods=rows)})


def fragmented():
    df = plain()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", pd.errors.PerformanceWarning)
        for k in range(120):  # a block each, as a worksheet of many steps leaves a frame
            df[f"x{k}"] = df["a"] * k
    return df


def labelled():
    df = plain()
    df.index = [10, 3, 7, 1, 0]
    return df


FRAMES = {
    "plain": plain,
    "fragmented": fragmented,
    "labelled rows": labelled,
    "no rows": lambda: plain().iloc[:0].copy(),
    "read-only values": lambda: pd.DataFrame({k: v for k, v in plain().items()}),
    "integer column labels": lambda: plain().set_axis([0, 1, 2, 3], axis=1).rename(columns={0: "a", 1: "i", 2: "s", 3: "d"}),
}


def run(df, formula):
    return TableopsC().run_step(df, formula_step(formula))


@pytest.mark.parametrize("frame", FRAMES)
@pytest.mark.parametrize("formula", FORMULAS)
def test_the_new_column_is_the_one_assignment_adds(frame, formula):
    df = FRAMES[frame]()
    want = df.copy()
    want["out"] = FORMULAS[formula](want)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", pd.errors.PerformanceWarning)
        got = run(df, formula)
    assert got is df
    pd.testing.assert_frame_equal(got, want)
    # The frame stays whole: copied, sliced and assigned to as any other.
    pd.testing.assert_frame_equal(got.copy(), want)
    got.loc[got.index[:1], "out"] = want["out"].iloc[:1].to_numpy()
    assert list(got.columns) == list(want.columns)


def test_the_new_column_owns_its_values():
    df = plain()
    run(df, "col[a] * 2 + 1")
    # Memory of its own size: not a view of a larger buffer that the column would keep alive.
    root = df["out"].to_numpy()
    while root.base is not None:
        root = root.base
    assert root.nbytes == len(df) * 8
    kept = df["out"].to_numpy().copy()
    other = plain()
    run(other, "col[a] * 3")  # the next run reuses the evaluator's buffer
    np.testing.assert_array_equal(df["out"].to_numpy(), kept)
    df.loc[0, "out"] = 99.0
    assert other.loc[0, "out"] == -6.0


@pytest.mark.parametrize("formula", ["col[a] * 2 + 1", "col[i] + 1"])
def test_a_name_already_there_is_replaced_in_place(formula):
    df = plain()
    df["out"] = "old"
    df["z"] = 1
    run(df, formula)
    assert list(df.columns) == ["a", "i", "s", "d", "out", "z"]
    np.testing.assert_array_equal(df["out"].to_numpy(), FORMULAS[formula](plain()).to_numpy())


def test_a_worksheet_of_many_formula_steps_meets_no_fragmentation_warning():
    df = plain()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for k in range(150):
            step = formula_step(f"col[a] * {k} + col[i]")
            step.step_params[StepParam.NEW_COLUMN_NAME] = f"x{k}"
            df = TableopsC().run_step(df, step)
    assert list(df.columns) == list(plain().columns) + [f"x{k}" for k in range(150)]
    for k in (0, 99, 100, 149):
        np.testing.assert_array_equal(df[f"x{k}"].to_numpy(), (plain()["a"] * k + plain()["i"]).to_numpy())


def test_copy_on_write_frames_take_the_new_column_too():
    with pd.option_context("mode.copy_on_write", True):
        df = plain()
        source = df["a"]
        run(df, "col[a] * 2 + 1")
        np.testing.assert_array_equal(df["out"].to_numpy(), (plain()["a"] * 2 + 1).to_numpy())
        df.loc[0, "out"] = 5.0
        assert source.iloc[0] == -2.0
