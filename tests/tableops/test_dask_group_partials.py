"""A Dask group-by of methods that reduce partition by partition (and beside
them a median and a count of distinct values) gives, to the bit, what the
same step gives on the pandas frame of the same rows, however the rows are
cut into partitions.

Seeded frames mix key kinds (texts with gaps, pyarrow texts, a category with
a category no row holds, nullable truths, whole numbers, floats with NaN;
one key or two) with value columns of every numeric kind holding the values
where partial results go wrong: +inf and -inf in one partition or in two,
NaN, -0.0, gaps, groups of gaps only; the values are halves, so that every
sum is exact in any order and a difference is a fault, not rounding.  The
partitions are cut at random, empty ones and repeated row labels included.
"""
import numpy as np
import pandas as pd
import pytest

dask = pytest.importorskip("dask")

import dask.dataframe as dd  # noqa: E402

from halvoracore.steps import StepType  # noqa: E402
from tests.tableops import step_frames as F  # noqa: E402

ROWS = 24
# Those that reduce partition by partition, and beside them the median and the count of distinct values.
METHODS = ["sum", "mean", "count", "size", "min", "max", "first", "last", "prod", "median", "nunique"]
EDGES = [np.inf, -np.inf, np.nan, -0.0]


def keys(rng, kind, n):
    pick = rng.integers(0, 4, n)
    if kind == "text":
        return pd.Series(np.array(["a", "b", "c", None], dtype=object)[pick])
    if kind == "pyarrow text":
        return pd.Series(np.array(["a", "b", "c", None], dtype=object)[pick], dtype="string[pyarrow]")
    if kind == "category":
        return pd.Categorical(np.array(["a", "b", "c", None], dtype=object)[pick], categories=["a", "b", "c", "z"])
    if kind == "truth":
        return pd.array(np.array([True, False, None, True], dtype=object)[pick], dtype="boolean")
    if kind == "whole":
        return pd.Series(pick, dtype="int64")
    return pd.Series(np.array([1.5, -2.0, 3.0, np.nan])[pick])


def halves(rng, n, edges=True):
    """Halves from -8 to 8, a fifth of them edge values when `edges`."""
    values = rng.integers(-16, 17, n) / 2.0
    if edges:
        at = rng.random(n) < 0.2
        values[at] = rng.choice(EDGES, int(at.sum()))
    return values


def values(rng, kind, n):
    if kind == "float64":
        return pd.Series(halves(rng, n))
    if kind in ("Float64", "double[pyarrow]"):
        column = pd.Series(halves(rng, n), dtype=kind)
        return column.mask(rng.random(n) < 0.15)
    if kind == "int64":
        return pd.Series(rng.integers(-9, 10, n), dtype="int64")
    if kind == "Int64":
        return pd.Series(rng.integers(-9, 10, n), dtype="Int64").mask(rng.random(n) < 0.2)
    if kind == "objects":
        # Whole numbers beside halves and gaps, as a column of objects.
        column = [int(v) if v == int(v) else float(v) for v in halves(rng, n, edges=False)]
        return pd.Series([None if g else v for v, g in zip(column, rng.random(n) < 0.2)], dtype=object)
    return pd.Series(rng.random(n) < 0.5)


VALUE_KINDS = ["float64", "Float64", "double[pyarrow]", "int64", "Int64", "objects", "bool"]
KEY_KINDS = ["text", "pyarrow text", "category", "truth", "whole", "float"]


def case(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(0, ROWS + 1))
    by = list(rng.choice(KEY_KINDS, int(rng.integers(1, 3)), replace=False))
    frame = pd.DataFrame({f"k{i}": keys(rng, kind, n) for i, kind in enumerate(by)})
    aggregations = {}
    for kind in rng.choice(VALUE_KINDS, int(rng.integers(1, 4)), replace=False):
        name = f"v_{kind}"
        frame[name] = values(rng, kind, n)
        methods = [str(m) for m in rng.choice(METHODS, int(rng.integers(1, 4)), replace=False)]
        # Objects multiply as Python does, which pandas' groups refuse beside gaps.
        methods = [m for m in methods if not (kind == "objects" and m == "prod")] or ["sum"]
        aggregations[name] = methods
    # Cut points, repeated ones making empty partitions; each part's labels start again at 0.
    cuts = sorted(rng.integers(0, n + 1, int(rng.integers(0, 5))))
    bounds = [0, *cuts, n]
    parts = [frame.iloc[lo:hi].reset_index(drop=True) for lo, hi in zip(bounds, bounds[1:])]
    return pd.concat(parts), parts, [f"k{i}" for i in range(len(by))], aggregations


@pytest.mark.parametrize("seed", range(60))
def test_a_group_by_on_partitions_gives_pandas_answer_to_the_bit(runner, make_step, seed):
    frame, parts, by, aggregations = case(seed)
    step = make_step(StepType.GROUP_BY, COLUMN_LIST=by, GROUP_BY_AGG_DICT=aggregations)
    expected = runner.run_step(frame.copy(), step)
    # Objects other than texts stay objects, as a Dask frame of pandas' objects holds them.
    with dask.config.set({"dataframe.convert-string": not F.holds_objects(frame)}):
        lazy = dd.concat([dd.from_pandas(p, npartitions=1) for p in parts])
    got = runner.run_step(lazy, step).compute()
    shown = f"{frame.dtypes.to_dict()} by {by}: {aggregations}"
    assert list(got.columns) == list(expected.columns), shown
    pd.testing.assert_frame_equal(got, expected, check_exact=True, check_dtype=False, check_index_type=False,
                                  obj=shown)
    # Equal numbers may differ in sign: -0.0 is not 0 (a NaN's sign means nothing).
    for c in got:
        if got[c].dtype.kind == "f" and expected[c].dtype.kind == "f":
            a, b = (side[c].to_numpy(dtype=float, na_value=np.nan) for side in (got, expected))
            numbers = ~np.isnan(a)
            assert (np.signbit(a[numbers]) == np.signbit(b[numbers])).all(), (shown, c)


@pytest.mark.parametrize("methods", [["mean", "std"], ["std"], ["var", "sum"], ["mean", "median"],
                                     ["median", "nunique", "max"], ["sum", "mean", "first"]])
def test_a_statistic_of_an_object_column_reads_its_numbers_beside_other_methods(runner, make_step, methods):
    # Whole numbers beside halves and gaps, as objects, in partitions of 2 and 3 rows.
    frame = pd.DataFrame({"k": list("aabbaab"), "v": pd.Series([1, 2.5, None, 4, 7, None, -0.5], dtype=object)})
    step = make_step(StepType.GROUP_BY, COLUMN_LIST=["k"], GROUP_BY_AGG_DICT={"v": methods})
    expected = runner.run_step(frame.copy(), step)
    with dask.config.set({"dataframe.convert-string": False}):
        lazy = dd.concat([dd.from_pandas(frame.iloc[:2], npartitions=1), dd.from_pandas(frame.iloc[2:], npartitions=1)])
    got = runner.run_step(lazy, step).compute()
    # Dask's std and var sum squares where pandas' walks the values: the last bits may differ.
    pd.testing.assert_frame_equal(got, expected, check_dtype=False, check_index_type=False, rtol=1e-12)
