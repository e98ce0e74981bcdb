"""Fills and updates that keep a nullable, pyarrow or text column's own dtype.

Each case runs on a seeded column and on its NumPy twin (built here from the
values); the result column, read as its twin, must hold the twin's result
bit for bit (-0.0 is not 0, a NaN inside a pyarrow double is a gap), and the
step changes the caller's frame, or leaves it as it was when it fails."""
import math
import random

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from halvoracore.steps import StepType
from tests.tableops import step_frames as F

ROWS = 12
NUMBERS = [0, 1, 3, -7, 30, 127, 255, 2**31 - 1, 2**53, 2**53 + 1]
DECIMALS = [0.0, -0.0, 2.5, 3.0, -1e300, math.inf, 0.1, 65.0]
TEXTS = ["Oslo", "oslo", "Bergen", "", "Straße", "日本語"]
INTEGER_DTYPES = ["Int8", "Int64", "UInt16", "int64[pyarrow]", "uint8[pyarrow]"]
DECIMAL_DTYPES = ["Float32", "Float64", "double[pyarrow]", "float[pyarrow]"]
TEXT_DTYPES = ["string[python]", "string[pyarrow]"]
# Fills as the worksheet records them, and updates (old, new).
CUSTOM = ["0", "7", "2.5", "-0.0", "300", "1e300", "9007199254740993", "n/a"]
UPDATES = [("3", "30"), ("3", "2.5"), ("3", "-0.0"), ("0", "5"), ("3", "300"), ("9007199254740993", "1"),
           ("-0.0", "7"), ("inf", "1"), (None, "7"), ("3", None)]
TEXT_UPDATES = [("Oslo", "Bergen"), ("oslo", "x"), ("Oslo", ""), (None, "Bergen"), ("Oslo", None)]


def held(dtype, v):
    """Whether a column of `dtype` holds `v` as itself."""
    try:
        back = pd.array([v], dtype=dtype)[0]
    except (TypeError, ValueError, OverflowError):
        return False
    return bool(back == v)


def column(dtype, pool, gaps, nan_inside):
    """A seeded column of `dtype` from `pool` that starts with the old value
    of the updates, gaps at rows 1 and 6 where asked; with `nan_inside` row 3 holds NaN as a value that its dtype does
    not count as missing."""
    rng = random.Random(f"{dtype}-{gaps}-{nan_inside}")
    values = [rng.choice([v for v in pool if held(dtype, v)]) for _ in range(ROWS)]
    # The value every update replaces.
    values[0] = "Oslo" if isinstance(pool[0], str) else 3
    if gaps:
        values[1] = values[6] = None
    if not nan_inside:
        return pd.Series(pd.array(values, dtype=dtype))
    values[3] = math.nan
    if dtype == "Float64":
        data = np.array([0.0 if v is None else v for v in values])
        return pd.Series(pd.arrays.FloatingArray(data, np.array([v is None for v in values])))
    kind = pa.float32() if dtype == "float[pyarrow]" else pa.float64()
    return pd.Series(pd.arrays.ArrowExtensionArray(pa.array(values, type=kind, from_pandas=False)))


def frames(dtypes, pool):
    for dtype in dtypes:
        nans = [False, True] if dtype in ("Float64", "double[pyarrow]", "float[pyarrow]") else [False]
        for gaps in (False, True):
            for nan_inside in nans:
                yield pytest.param(dtype, pool, gaps, nan_inside, id=f"{dtype}-{'gaps' if gaps else 'full'}"
                                   f"{'-nan' if nan_inside else ''}")


def framed(dtype, pool, gaps, nan_inside):
    own = column(dtype, pool, gaps, nan_inside)
    df = pd.DataFrame({"k": np.arange(ROWS), "v": own, "t": pd.array(["a"] * ROWS, dtype="string[pyarrow]")})
    twin = df.copy()
    twin["v"] = F.twin_column(own)
    twin["t"] = F.twin_column(df["t"])
    return df, twin


def bits(v):
    """A value as something equal only to the same value: whole numbers as
    numbers whatever their type, other decimals by their bits."""
    if v is None or v is pd.NA or (isinstance(v, float) and math.isnan(v)):
        return ("missing",)
    if isinstance(v, (bool, np.bool_)) or isinstance(v, str):
        return (type(v).__name__, v)
    if isinstance(v, (int, np.integer)):
        return ("number", int(v))
    v = float(v)
    if v.is_integer() and not (v == 0 and math.copysign(1, v) < 0):
        return ("number", int(v))
    return ("number", v.hex())


def as_twin(series):
    twin = F.twin_column(series)
    return [bits(v) for v in (series if twin is None else twin).tolist()]


def outcome(runner, df, step):
    try:
        result = runner.run_step(df, step)
    except Exception as error:  # noqa: BLE001 - the twin's error is the answer
        return type(error)
    return {c: as_twin(result[c]) for c in result.columns}, result


def same_as_twin(runner, make_step, df, twin, params):
    step_type = StepType.UPDATE_VALUES if "COLUMN_NAME" in params else StepType.HANDLE_MISSING
    ours, theirs = outcome(runner, df, make_step(step_type, **params)), outcome(runner, twin, make_step(
        step_type, **params))
    if isinstance(theirs, type):
        assert ours is theirs or (isinstance(ours, type) and issubclass(ours, theirs))
        return None
    assert not isinstance(ours, type), f"fails with {ours.__name__} where the twin does not"
    assert ours[0] == theirs[0]
    return ours[1]


@pytest.mark.parametrize("dtype, pool, gaps, nan_inside",
                         list(frames(INTEGER_DTYPES + DECIMAL_DTYPES, NUMBERS[:6] + DECIMALS[:4]))
                         + list(frames(TEXT_DTYPES, TEXTS)))
def test_a_fill_gives_the_twins_values_and_changes_the_callers_frame(runner, make_step, dtype, pool, gaps,
                                                                    nan_inside):
    for params in [{"HANDLE_MISSING_TECHNIQUE": "custom", "HANDLE_MISSING_CUSTOM_VALUE": value} for value in CUSTOM] + [
            {"HANDLE_MISSING_TECHNIQUE": technique} for technique in ("minimum", "average", "maximum")]:
        df, twin = framed(dtype, pool, gaps, nan_inside)
        t = df["t"].array
        result = same_as_twin(runner, make_step, df, twin, {**params, "COLUMN_LIST": ["v", "k"]})
        assert result is df, params
        # The column the step does not use stays as it was, uncopied.
        assert df["t"].array is t


@pytest.mark.parametrize("dtype, pool, gaps, nan_inside",
                         list(frames(INTEGER_DTYPES + DECIMAL_DTYPES, NUMBERS + DECIMALS)))
def test_an_update_of_numbers_gives_the_twins_values(runner, make_step, dtype, pool, gaps, nan_inside):
    for old, new in UPDATES:
        df, twin = framed(dtype, pool, gaps, nan_inside)
        result = same_as_twin(runner, make_step, df, twin, {"COLUMN_NAME": "v", "OLD_VALUE": old, "NEW_VALUE": new})
        assert result is None or result is df


@pytest.mark.parametrize("dtype, pool, gaps, nan_inside", list(frames(TEXT_DTYPES, TEXTS)))
def test_an_update_of_texts_gives_the_twins_values_in_the_columns_own_dtype(runner, make_step, dtype, pool, gaps,
                                                                           nan_inside):
    for old, new in TEXT_UPDATES:
        df, twin = framed(dtype, pool, gaps, nan_inside)
        result = same_as_twin(runner, make_step, df, twin, {"COLUMN_NAME": "v", "OLD_VALUE": old, "NEW_VALUE": new})
        assert result is df
        if old is not None and new is not None:
            assert str(df["v"].dtype) == str(pd.api.types.pandas_dtype(dtype))


@pytest.mark.parametrize("dtype", TEXT_DTYPES)
def test_a_dask_update_of_texts_gives_the_pandas_column_in_its_own_dtype(runner, make_step, dtype):
    import dask.dataframe as dd

    for old, new in [(old, new) for old, new in TEXT_UPDATES if old is not None and new is not None]:
        df, _ = framed(dtype, TEXTS, True, False)
        step = make_step(StepType.UPDATE_VALUES, COLUMN_NAME="v", OLD_VALUE=old, NEW_VALUE=new)
        # Dask holds either kind of text as pyarrow's.
        lazy = dd.from_pandas(df, npartitions=3)
        stored = lazy["v"].dtype
        got = runner.run_step(lazy, step)
        expected = runner.run_step(df.copy(), step)
        assert got["v"].dtype == stored and isinstance(expected["v"].dtype, pd.StringDtype)
        pd.testing.assert_series_equal(got["v"].compute(), expected["v"], check_dtype=False)


@pytest.mark.parametrize("params", [{}, {"COLUMN_LIST": ["w", "d", "e"]}])
@pytest.mark.parametrize("custom", ["0", "7", "2.5", "n/a"])
def test_a_dask_custom_fill_gives_the_pandas_answer_and_shows_no_warning(runner, make_step, params, custom):
    # Whole numbers past 2**53 beside a gap, dates with a gap and without one, partitions of 2 rows.
    import warnings

    import dask.dataframe as dd

    df = pd.DataFrame({"w": pd.array([2**63 - 1, None, 2**53 + 1, -(2**53) - 3], dtype="Int64"),
                       "d": pd.to_datetime(["2024-01-01", None, "2024-03-01", None]).tz_localize("UTC"),
                       "e": pd.to_datetime(["2024-01-01", "2024-01-02", "2024-01-03", "2024-01-04"])})
    step = make_step(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE="custom", HANDLE_MISSING_CUSTOM_VALUE=custom,
                     **params)
    expected = runner.run_step(df.copy(), step)
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        got = runner.run_step(dd.from_pandas(df, npartitions=2), step).compute()
    assert not [w for w in seen if not issubclass(w.category, ResourceWarning)], [str(w.message) for w in seen]
    # Dask reads whole numbers beside a fill of another kind as float64 (a partition cannot know its
    # neighbours' values); a whole fill keeps their dtype and every digit.
    for c in df if custom in ("0", "7") else ["d", "e"]:
        assert got[c].tolist() == expected[c].tolist(), c


@pytest.mark.parametrize("dtype, params, kept", [
    ("double[pyarrow]", {"HANDLE_MISSING_TECHNIQUE": "custom"}, "double[pyarrow]"),
    ("Int64", {"HANDLE_MISSING_TECHNIQUE": "custom"}, "Int64"),
    ("string[pyarrow]", {"HANDLE_MISSING_TECHNIQUE": "average"}, "string"),
    ("double[pyarrow]", {"HANDLE_MISSING_TECHNIQUE": "average"}, "double[pyarrow]"),
    # A whole number beside gaps is a decimal to the twin; 30.0 is still whole.
    ("Int64", {"OLD_VALUE": "3", "NEW_VALUE": "30"}, "Int64"),
    ("int64[pyarrow]", {"OLD_VALUE": None, "NEW_VALUE": "30"}, "int64[pyarrow]"),
    ("Int64", {"OLD_VALUE": "3", "NEW_VALUE": "2.5"}, "float64")])
def test_a_fill_or_update_the_dtype_holds_keeps_the_dtype(runner, make_step, dtype, params, kept):
    df, _ = framed(dtype, TEXTS if "string" in dtype else [1, 2, 4], True, False)
    if "OLD_VALUE" in params:
        step = make_step(StepType.UPDATE_VALUES, COLUMN_NAME="v", **params)
    else:
        step = make_step(StepType.HANDLE_MISSING, COLUMN_LIST=["v"], **params)
    runner.run_step(df, step)
    assert str(df["v"].dtype) == kept


def test_a_nan_inside_a_pyarrow_double_is_filled_as_the_twin_fills_it(runner, make_step):
    df = pd.DataFrame({"v": pd.arrays.ArrowExtensionArray(pa.array([1.0, math.nan, None], from_pandas=False))})
    runner.run_step(df, make_step(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE="custom", COLUMN_LIST=["v"]))
    assert df["v"].tolist() == [1.0, 0.0, 0.0]


def test_a_failing_update_or_fill_leaves_the_frame_untouched(runner, make_step):
    df = pd.DataFrame({"i": pd.array([3, 4, 5], dtype="int64[pyarrow]"),
                       "t": pd.array([None, "a", "b"], dtype="string[pyarrow]"),
                       "f": pd.array([1.0, None, None], dtype="Float64")})
    before = df.copy()
    with pytest.raises(ValueError):
        runner.run_step(df, make_step(StepType.UPDATE_VALUES, COLUMN_NAME="i", OLD_VALUE="3", NEW_VALUE="3.5"))
    # The text column's fill is found, then the interpolation of too few values fails.
    with pytest.raises(Exception):
        runner.run_step(df, make_step(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE="polynomial",
                                      COLUMN_LIST=["t", "f"]))
    pd.testing.assert_frame_equal(df, before)


@pytest.mark.parametrize("params", [{}, {"COLUMN_LIST": ["v"]}])
def test_delete_drops_a_row_whose_double_holds_nan_as_a_value(runner, make_step, params):
    df, twin = framed("double[pyarrow]", DECIMALS, True, True)
    step = make_step(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE="delete", **params)
    result, expected = runner.run_step(df, step), runner.run_step(twin, step)
    assert result.index.tolist() == expected.index.tolist() == [0, 2, 4, 5, 7, 8, 9, 10, 11]
    assert str(result["v"].dtype) == "double[pyarrow]" and len(df) == ROWS


EVERY_INTEGER_DTYPE = ["Int8", "Int16", "Int32", "Int64", "UInt8", "UInt16", "UInt32", "UInt64", "int64[pyarrow]",
                       "uint64[pyarrow]"]


@pytest.mark.parametrize("dtype", EVERY_INTEGER_DTYPE)
def test_an_integer_column_without_a_value_is_filled_and_updated_as_its_twin_in_its_dtype(runner, make_step, dtype):
    # An empty column read with the nullable backend: its twin is all NaN.
    steps = [{"COLUMN_NAME": "v", "OLD_VALUE": old, "NEW_VALUE": new} for old, new in UPDATES + [("nan", "1")]]
    steps += [{"HANDLE_MISSING_TECHNIQUE": technique, "COLUMN_LIST": ["v", "k"]}
              for technique in ("minimum", "average", "maximum", "custom")]
    for params in steps:
        df = pd.DataFrame({"k": np.arange(4), "v": pd.array([None] * 4, dtype=dtype)})
        twin = df.assign(v=F.twin_column(df["v"]))
        result = same_as_twin(runner, make_step, df, twin, params)
        assert result is df, params
        # The fill or replacement the dtype holds keeps it; one it cannot
        # hold matches or fills nothing.
        assert str(df["v"].dtype) == str(pd.api.types.pandas_dtype(dtype)), params
