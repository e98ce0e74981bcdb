"""A step reads the columns it uses and no other: a column it does not use is
never converted, on pandas and in every Dask partition, and comes back as it
was, taken at the rows the step picks."""
import dask.dataframe as dd
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from halvoracore.steps import StepType


class Unread(pd.arrays.ArrowExtensionArray):
    """pyarrow whole numbers that refuse to be read as NumPy values."""

    def to_numpy(self, *args, **kwargs):
        raise AssertionError("a column the step does not use was read")

    def __array__(self, *args, **kwargs):
        raise AssertionError("a column the step does not use was read")


SPARE = [10, 11, None, 13, 14, 15, 16, 17]


def frame(spare_type):
    df = pd.DataFrame({
        "units": pd.array([1, None, 3, 4, 5, 3, 1, 9], dtype="Int64"),
        "city": pd.array(["Oslo", None, "Rome", "Oslo", "Lima", "Åsa", "", "Rome"], dtype="string[pyarrow]"),
        "price": pd.array([1.5, 2.0, None, -0.0, 3.25, None, 7.0, 1.0], dtype="double[pyarrow]"),
    })
    df["spare"] = pd.Series(spare_type(pa.chunked_array([SPARE], pa.int64())), index=df.index)
    return df


def readable(df):
    """`df` with its spare column of the plain pyarrow array it holds."""
    if "spare" not in df.columns:
        return df
    out = df.copy(deep=False)
    out["spare"] = pd.Series(pd.arrays.ArrowExtensionArray(df["spare"].array._pa_array), index=df.index)
    return out


CASES = [
    ("filter", StepType.RUN_FILTER, {"FILTER_EXPRESSION": "col[units] >= 3"}),
    ("filter of two columns", StepType.RUN_FILTER, {"FILTER_EXPRESSION": "col[units] > 1 and col[price] != BLANK"}),
    ("filter of a text test", StepType.RUN_FILTER, {"FILTER_EXPRESSION": "col[city].startswith('O')"}),
    ("group-by of a text key", StepType.GROUP_BY, {"COLUMN_LIST": ["city"], "GROUP_BY_AGG_DICT": {"units": ["sum"]}}),
    ("group-by of a number key", StepType.GROUP_BY, {"COLUMN_LIST": "units", "GROUP_BY_AGG_DICT": {"price": ["max"]}}),
    ("fill", StepType.HANDLE_MISSING, {"HANDLE_MISSING_TECHNIQUE": "custom", "COLUMN_LIST": ["units", "price"]}),
    ("fill by a statistic", StepType.HANDLE_MISSING, {"HANDLE_MISSING_TECHNIQUE": "average", "COLUMN_LIST": ["price"]}),
    ("update", StepType.UPDATE_VALUES, {"COLUMN_NAME": "units", "OLD_VALUE": "3", "NEW_VALUE": "30"}),
    ("sort", StepType.SORT, {"COLUMN_LIST": ["units", "city"], "ASCENDING_LIST": [False, True]}),
    ("sort by one number key", StepType.SORT, {"COLUMN_LIST": ["price"], "ASCENDING_LIST": [False]}),
]


@pytest.mark.parametrize("distributed", [False, True], ids=["pandas", "dask"])
@pytest.mark.parametrize("name, step_type, params", CASES, ids=[c[0] for c in CASES])
def test_a_step_leaves_the_columns_it_does_not_use_unread(runner, make_step, distributed, name, step_type, params):
    if distributed and step_type == StepType.SORT:
        pytest.skip("Dask frames are not sorted")

    def run(spare_type):
        df = frame(spare_type)
        got = runner.run_step(dd.from_pandas(df, npartitions=3) if distributed else df, make_step(step_type, **params))
        return got.compute() if distributed else got

    got, expected = run(Unread), run(pd.arrays.ArrowExtensionArray)
    if "spare" in got.columns:
        assert isinstance(got["spare"].array, Unread)
    pd.testing.assert_frame_equal(readable(got), readable(expected))


@pytest.mark.parametrize("flags, rows", [
    ([True, False, None, True], None),
    ([True, False, True, False], [0, 2]),
])
def test_a_filter_of_values_that_are_no_truth_column_picks_as_the_query_does(runner, make_step, flags, rows):
    df = pd.DataFrame({"flag": pd.Series(flags, dtype=object), "n": pd.array([1, 2, 3, 4], dtype="Int64")})
    step = make_step(StepType.RUN_FILTER, FILTER_EXPRESSION="col[flag]")
    if rows is None:
        with pytest.raises(ValueError) as expected:
            df.query("flag")
        with pytest.raises(ValueError, match=str(expected.value)):
            runner.run_step(df, step)
        return
    got = runner.run_step(df, step)
    assert got.index.tolist() == rows
    assert got["n"].dtype == "Int64" and got["n"].tolist() == df["n"].take(rows).tolist()


TEXT_DTYPES = ["string[python]", "string[pyarrow]", pd.ArrowDtype(pa.string()), pd.ArrowDtype(pa.large_string())]
KEYS = ["Åsa", None, "", "a", "Z", "Åsa", "a", "éclair", None, "Z"]


@pytest.mark.parametrize("distributed", [False, True], ids=["pandas", "dask"])
@pytest.mark.parametrize("dtype", TEXT_DTYPES, ids=str)
def test_a_group_by_of_a_text_key_gives_the_groups_of_its_objects(runner, make_step, distributed, dtype):
    units = pd.array([1, 2, None, 4, 5, 6, 7, 8, 9, 10], dtype="Int64")
    df = pd.DataFrame({"city": pd.array(KEYS, dtype=dtype), "units": units})
    twin = pd.DataFrame({"city": pd.Series(KEYS, dtype=object), "units": units.to_numpy(dtype="float64",
                                                                                    na_value=np.nan)})
    step = make_step(StepType.GROUP_BY, COLUMN_LIST=["city"], GROUP_BY_AGG_DICT={"units": ["sum", "count"]})
    if distributed:
        got = runner.run_step(dd.from_pandas(df, npartitions=3), step).compute()
        got = got.sort_values("city").reset_index(drop=True)
    else:
        got = runner.run_step(df, step)
    pd.testing.assert_frame_equal(got, runner.run_step(twin, step))


@pytest.mark.parametrize("key", ["units", ["units"]], ids=["one name", "a list"])
def test_a_group_by_key_given_as_one_name_is_read_as_its_twin(runner, make_step, key):
    df = pd.DataFrame({"units": pd.array([3, None, 3, 1], dtype="Int64"), "v": [1.0, 2.0, 3.0, 4.0]})
    twin = pd.DataFrame({"units": [3.0, np.nan, 3.0, 1.0], "v": [1.0, 2.0, 3.0, 4.0]})
    step = make_step(StepType.GROUP_BY, COLUMN_LIST=key, GROUP_BY_AGG_DICT={"v": ["sum"]})
    pd.testing.assert_frame_equal(runner.run_step(df, step), runner.run_step(twin, step))
