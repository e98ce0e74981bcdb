"""Delete, rename and change-type steps."""
import dask.dataframe as dd
import numpy as np
import pandas as pd
import pytest

from halvoracore.steps import StepType


@pytest.fixture
def abc():
    return pd.DataFrame({"a": [1, 2], "b": ["x", "y"], "c": [1.5, None]})


@pytest.mark.parametrize("distributed", [False, True])
@pytest.mark.parametrize("step_type, params, columns", [
    ("DELETE_COLUMNS", {"COLUMN_LIST": ["a", "b"]}, ["c"]),
    ("RENAME_COLUMN", {"FROM_COLUMN_NAME": "b", "TO_COLUMN_NAME": "B"}, ["a", "B", "c"]),
    ("RENAME_COLUMNS", {"COLUMNS_DICT": {"c": "C", "a": "A"}}, ["A", "b", "C"]),
])
def test_structural_steps_return_a_new_frame(runner, make_step, abc, distributed, step_type, params, columns):
    df = dd.from_pandas(abc, npartitions=1) if distributed else abc
    result = runner.run_step(df, make_step(StepType[step_type], **params))
    assert result is not df and list(result.columns) == columns
    assert list(df.columns) == ["a", "b", "c"]
    assert len(result.compute() if distributed else result) == 2


@pytest.mark.parametrize("distributed", [False, True])
@pytest.mark.parametrize("step_type, params", [
    ("DELETE_COLUMNS", {"COLUMN_LIST": ["a", "zz"]}),
    ("RENAME_COLUMN", {"FROM_COLUMN_NAME": "zz", "TO_COLUMN_NAME": "B"}),
    ("RENAME_COLUMNS", {"COLUMNS_DICT": {"a": "A", "zz": "Z"}}),
])
def test_a_missing_column_fails_the_step_naming_it(runner, make_step, abc, distributed, step_type, params):
    df = dd.from_pandas(abc, npartitions=1) if distributed else abc
    with pytest.raises(KeyError) as caught:
        runner.run_step(df, make_step(StepType[step_type], **params))
    assert str(caught.value) == "no column 'zz'; the columns are 'a', 'b', 'c'"
    assert list(abc.columns) == ["a", "b", "c"]


def _retype(runner, make_step, df, column, word):
    return runner.run_step(df, make_step(StepType.CHANGE_COLUMN_TYPE, COLUMN_NAME=column, COLUMN_TYPE=word))


@pytest.mark.parametrize("word, values, expected", [
    ("Text", [1, 2], ["1", "2"]),
    ("String", [1, 2], ["1", "2"]),
    ("Integer", ["1", "2"], [1, 2]),
    ("Decimal", ["1.5", "2"], [1.5, 2.0]),
    ("Double", ["1.5", "2"], [1.5, 2.0]),
    ("Boolean", [1, 0], [True, False]),
])
def test_change_type_writes_into_the_given_frame(runner, make_step, word, values, expected):
    df = pd.DataFrame({"x": values, "other": [0, 0]})
    assert _retype(runner, make_step, df, "x", word) is df
    assert df["x"].tolist() == expected and list(df.columns) == ["x", "other"]


@pytest.mark.parametrize("values, texts", [
    (["M", None, "F"], ["M", None, "F"]),
    ([1.5, np.nan, 3.0], ["1.5", None, "3.0"]),
    # Whole numbers beside a gap keep their digits, past a float's reach too.
    (pd.array([1, pd.NA, 3], dtype="Int64"), ["1", None, "3"]),
    (pd.array([2 ** 62 + 1, pd.NA], dtype="int64[pyarrow]"), ["4611686018427387905", None]),
    (pd.to_datetime(["2024-01-02", None, "2024-01-03"]), ["2024-01-02", None, "2024-01-03"]),
])
def test_change_type_to_text_keeps_missing_values_missing(runner, make_step, values, texts):
    df = _retype(runner, make_step, pd.DataFrame({"x": values}), "x", "Text")
    assert [None if pd.isna(v) else v for v in df["x"]] == texts
    kept = runner.run_step(df, make_step(StepType.RUN_FILTER, FILTER_EXPRESSION="col[x] == BLANK"))
    assert kept.index.tolist() == [1]


@pytest.mark.parametrize("word", ["Date Time", "DateTime"])
def test_change_type_to_date_time_coerces(runner, make_step, word):
    df = _retype(runner, make_step, pd.DataFrame({"d": ["2024-03-01", "soon"]}), "d", word)
    assert df["d"].iloc[0] == pd.Timestamp("2024-03-01") and pd.isna(df["d"].iloc[1])


def test_change_type_failures_leave_the_frame(runner, make_step):
    df = pd.DataFrame({"x": [1.0, None]})
    with pytest.raises(AttributeError) as info:
        _retype(runner, make_step, df, "x", "text")
    assert str(info.value) == "Unknown data type text "
    with pytest.raises((ValueError, TypeError)):
        _retype(runner, make_step, df, "x", "Integer")
    assert df["x"].dtype == float and df["x"].isna().tolist() == [False, True]


@pytest.mark.parametrize("column", ["x", "missing"])
def test_unknown_type_word_is_refused_before_the_column_is_read(runner, make_step, column):
    df = pd.DataFrame({"x": [1, 2]})
    with pytest.raises(AttributeError) as info:
        _retype(runner, make_step, df, column, "Float")
    assert str(info.value) == "Unknown data type Float "
    assert list(df.columns) == ["x"] and df["x"].tolist() == [1, 2]


def test_change_type_on_dask_and_the_gpu_library(runner, make_step, gpu):
    df = dd.from_pandas(pd.DataFrame({"x": ["1.5", "2"]}), npartitions=1)
    assert _retype(runner, make_step, df, "x", "Decimal")["x"].compute().tolist() == [1.5, 2.0]
    gdf = gpu["cudf"].DataFrame({"x": ["2024-01-02", "x"]})
    assert _retype(runner, make_step, gdf, "x", "DateTime") is gdf
    assert gdf["x"].isna().tolist() == [False, True]


def test_change_type_loads_the_engine_library_first(runner, make_step):
    gpu_module = __import__("fakes.tableops_gpu", fromlist=["make_gpu_module"]).make_gpu_module("cudf")
    with pytest.raises(ModuleNotFoundError, match="cudf"):
        _retype(runner, make_step, gpu_module.DataFrame({"x": [1]}), "x", "Text")


@pytest.mark.parametrize("dask", [False, True], ids=["pandas", "dask"])
def test_text_of_a_whole_formula_answer_beside_a_gap_is_its_digits(runner, make_step, dask):
    df = pd.DataFrame({"d": pd.to_datetime(["2021-03-04", None, "1999-12-31", "2000-01-01"])})
    if dask:
        df = dd.from_pandas(df, npartitions=2)
    df = runner.run_step(df, make_step(StepType.RUN_FORMULA, NEW_COLUMN_NAME="y", FORMULA_EXPRESSION="YEAR(col[d])"))
    df = _retype(runner, make_step, df, "y", "Text")
    if dask:
        df = df.compute()
    assert [None if pd.isna(v) else v for v in df["y"]] == ["2021", None, "1999", "2000"]
