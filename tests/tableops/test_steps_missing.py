"""Missing-value and update-values steps."""
import dask.dataframe as dd
import numpy as np
import pandas as pd
import pytest

from halvoracore.steps import StepType


def _missing(make_step, technique, **params):
    return make_step(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE=technique, **params)


@pytest.fixture
def holes():
    return pd.DataFrame({"f": [3.0, None, 1.0], "t": ["x", None, "z"], "i": [1, 2, 3]})


@pytest.mark.parametrize("params, kept", [({}, [0, 2]), ({"COLUMN_LIST": ["f"]}, [0, 2]), ({"COLUMN_LIST": ["i"]}, [0, 1, 2])])
def test_delete_drops_rows_with_missing_values(runner, make_step, holes, params, kept):
    result = runner.run_step(holes, _missing(make_step, "delete", **params))
    assert result.index.tolist() == kept and len(holes) == 3


@pytest.mark.parametrize("custom, fill", [("7.0", 7), ("7.25", 7.25), ("n/a", "n/a"), ("nan", "nan"), (None, None)])
def test_custom_fill_value(runner, make_step, custom, fill):
    df = pd.DataFrame({"v": pd.Series([None, "x"], dtype=object)})
    if fill is None:
        with pytest.raises(ValueError):
            runner.run_step(df, _missing(make_step, "custom", HANDLE_MISSING_CUSTOM_VALUE=custom))
        return
    result = runner.run_step(df, _missing(make_step, "custom", HANDLE_MISSING_CUSTOM_VALUE=custom))
    assert result["v"][0] == fill and type(result["v"][0]) is type(fill)


def test_custom_defaults_to_zero_everywhere_and_fills_listed_columns_in_place(runner, make_step, holes):
    everywhere = runner.run_step(holes, _missing(make_step, "custom"))
    assert everywhere is not holes and everywhere["f"][1] == 0 and everywhere["t"][1] == 0
    listed = runner.run_step(holes, _missing(make_step, "custom", COLUMN_LIST=["f"], HANDLE_MISSING_CUSTOM_VALUE="2"))
    assert listed is holes and holes["f"].tolist() == [3.0, 2.0, 1.0] and holes["t"][1] is None


@pytest.mark.parametrize("technique, fill", [("minimum", 1.0), ("average", 2.0), ("maximum", 3.0)])
@pytest.mark.parametrize("distributed", [False, True])
def test_statistic_fills_numeric_and_empty_text_for_others(runner, make_step, holes, technique, fill, distributed):
    df = dd.from_pandas(holes, npartitions=1) if distributed else holes
    result = runner.run_step(df, _missing(make_step, technique, COLUMN_LIST=["t", "f"]))
    assert result is df
    result = result.compute() if distributed else result
    assert result["f"].tolist() == [3.0, fill, 1.0] and result["t"].tolist() == ["x", "", "z"]


def test_polynomial_interpolates_numeric_columns_nullable_integers_among_them(runner, make_step):
    df = pd.DataFrame({"f": [0.0, 1.0, None, 27.0, 64.0], "t": ["a", None, "b", "c", "d"],
                       "n": pd.array([0, None, 8, 27, 64], dtype="Int64")})
    runner.run_step(df, _missing(make_step, "polynomial", COLUMN_LIST=["f", "t", "n"]))
    assert df["f"][2] == pytest.approx(8.0) and df["t"][1] == "" and df["n"][1] == pytest.approx(1.0)


def test_a_fill_that_fails_leaves_every_column_as_it_was(runner, make_step):
    # Too few points for a polynomial of order 3 in the second column.
    df = pd.DataFrame({"f": [0.0, 1.0, None, 27.0, 64.0], "g": [1.0, None, None, None, 2.0]})
    with pytest.raises(ValueError):
        runner.run_step(df, _missing(make_step, "polynomial", COLUMN_LIST=["f", "g"]))
    assert np.isnan(df["f"][2])


@pytest.mark.parametrize("columns", [[], ["t"], ["t", "f"]])
def test_unknown_technique_always_raises_and_leaves_the_frame(runner, make_step, holes, columns):
    with pytest.raises(AttributeError) as info:
        runner.run_step(holes, _missing(make_step, "MINIMUM", COLUMN_LIST=columns))
    assert str(info.value) == "Unknown technique MINIMUM"
    assert holes["t"][1] is None and np.isnan(holes["f"][1])


def _update(make_step, column, old, new):
    return make_step(StepType.UPDATE_VALUES, COLUMN_NAME=column, OLD_VALUE=old, NEW_VALUE=new)


@pytest.mark.parametrize("values, old, new, expected", [
    ([5, 6, 5], "5", "7", [7, 6, 7]),
    ([1.5, None], "1.5", "1e3", [1000.0, None]),
    ([1.0, None], None, "0", [1.0, 0.0]),
    ([1.0, 2.0], "2", None, [1.0, None]),
    ([True, False], "FALSE", "yes", [True, True]),
    ([True, False], "0", "0", [True, False]),
    (["a", "b"], "a", "c", ["c", "b"]),
    (np.array([1.0, 2.0], dtype=np.float32), "2", "3", [1.0, 2.0]),
])
def test_update_values_by_column_family(runner, make_step, values, old, new, expected):
    df = pd.DataFrame({"c": values})
    assert runner.run_step(df, _update(make_step, "c", old, new)) is df
    assert [None if pd.isna(v) else v for v in df["c"].tolist()] == expected


@pytest.mark.parametrize("values, old", [([1, 2], "3.5"), ([1.0], "word"), ([True], 0)])
def test_update_values_conversion_failures_leave_the_frame(runner, make_step, values, old):
    df = pd.DataFrame({"c": values})
    with pytest.raises((ValueError, AttributeError)):
        runner.run_step(df, _update(make_step, "c", old, "1"))
    assert df["c"].tolist() == values


def test_update_to_null_on_dask_and_gpu(runner, make_step, gpu):
    df = dd.from_pandas(pd.DataFrame({"c": [1.0, 2.0]}), npartitions=1)
    assert runner.run_step(df, _update(make_step, "c", "2", None))["c"].compute().isna().tolist() == [False, True]
    gdf = gpu["cudf"].DataFrame({"c": ["a", "b"]})
    runner.run_step(gdf, _update(make_step, "c", "b", None))
    assert gdf["c"].tolist() == ["a", None]


def _as_written(values):
    """Each value with its kind: a None gap and a NaN one, 5 and 5.0, differ."""
    return [(type(v).__name__, "nan" if isinstance(v, float) and np.isnan(v) else v) for v in values]


@pytest.fixture
def city_files(tmp_path):
    # Three files whose partitions each start at label 0; the first holds a
    # replaced text beside a gap only, the last the replaced number only.
    parts = [{"c": ["Oslo", None], "i": [1, 2], "f": [0.5, 2.0], "b": [True, False]},
             {"c": ["Bergen", "Oslo"], "i": [3, 4], "f": [None, 3.0], "b": [False, False]},
             {"c": ["Oslo", "Oslo"], "i": [2, 2], "f": [2.0, 2.0], "b": [True, True]}]
    for at, part in enumerate(parts):
        pd.DataFrame(part).to_csv(tmp_path / f"p{at}.csv", index=False)
    return str(tmp_path / "p*.csv")


@pytest.mark.parametrize("convert_string", [True, False])
@pytest.mark.parametrize("column, old, new", [
    ("c", "Oslo", 5), ("c", "Oslo", "5"), ("c", "Oslo", None), ("c", "Oslo", 5.5), ("c", None, "x"), ("c", None, 5),
    ("i", "2", None), ("i", 2, "7"), ("i", None, "0"), ("f", "2", None), ("f", None, "9"),
    ("b", "true", None), ("b", "FALSE", "yes"),
])
def test_update_values_on_dask_read_from_files_gives_pandas_answer(runner, make_step, city_files, convert_string,
                                                                   column, old, new):
    import dask

    with dask.config.set({"dataframe.convert-string": convert_string}):
        ddf = dd.read_csv(city_files)
        pdf = ddf.compute()
        want = runner.run_step(pdf, _update(make_step, column, old, new))[column]
        got = runner.run_step(ddf, _update(make_step, column, old, new))[column].compute()
    assert got.dtype == want.dtype
    assert _as_written(got.tolist()) == _as_written(want.tolist())
