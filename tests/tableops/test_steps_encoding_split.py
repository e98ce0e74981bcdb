"""One-hot, categorical map and split-column steps."""
import dask.dataframe as dd
import numpy as np
import pandas as pd
import pytest

from halvoracore.steps import StepType


def _one_hot(make_step, prefix="p"):
    return make_step(StepType.ONE_HOT, COLUMN_NAME="c", COLUMN_PREFIX=prefix)


def test_one_hot_on_pandas_appends_sorted_indicators(runner, make_step):
    df = pd.DataFrame({"c": ["b", "a", "b", None]})
    result = runner.run_step(df, _one_hot(make_step))
    assert list(result.columns) == ["c", "p_a", "p_b"]
    assert result[["p_a", "p_b"]].astype(int).values.tolist() == [[0, 1], [1, 0], [0, 1], [0, 0]]
    with pytest.raises(ValueError, match="overlap"):
        runner.run_step(result, _one_hot(make_step))


def test_one_hot_on_dask_categorizes_the_given_frame(runner, make_step):
    df = dd.from_pandas(pd.DataFrame({"c": ["b", "a", "b"], "t": ["x", "y", "z"]}), npartitions=1)
    result = runner.run_step(df, _one_hot(make_step)).compute()
    assert list(result.columns) == ["c", "t", "p_a", "p_b"]
    assert result["p_a"].astype(int).tolist() == [0, 1, 0]
    assert str(df["c"].dtype) == "category"


@pytest.mark.parametrize("library", ["cudf", "dask_cudf"])
def test_one_hot_on_gpu_frames_uses_their_encoding(runner, make_step, gpu, library):
    frame = gpu[library].DataFrame({"c": ["b", "a", "b"]})
    assert runner.run_step(frame, _one_hot(make_step)) == "one-hot result"
    assert frame.one_hot_calls == [("c", "p", ["a", "b"])]


def _categorical(make_step):
    return make_step(StepType.CATEGORICAL_MAP, COLUMN_NAME="v", COLUMN_SUFFIX="code")


@pytest.mark.parametrize("engine", ["pandas", "dask", "cudf", "dask_cudf"])
def test_categorical_map_codes_from_one_and_prints_the_mapping(runner, make_step, capsys, gpu, engine):
    values = {"v": [30, 10, 20, 10]}
    df = {"pandas": pd.DataFrame, "dask": lambda d: dd.from_pandas(pd.DataFrame(d), npartitions=2)}.get(
        engine, lambda d: gpu.get(engine).DataFrame(d))(values)
    result = runner.run_step(df, _categorical(make_step))
    assert result is df
    assert capsys.readouterr().out == "Categorical mapping used: \n{10: 1, 20: 2, 30: 3}\n"
    codes = result["v_code"].compute() if engine == "dask" else result["v_code"]
    assert codes.tolist() == [3, 1, 2, 1]


def test_categorical_map_of_empty_and_unorderable_columns(runner, make_step, capsys):
    empty = runner.run_step(pd.DataFrame({"v": pd.Series([], dtype=object)}), _categorical(make_step))
    assert capsys.readouterr().out == "Categorical mapping used: \n{}\n" and list(empty.columns) == ["v", "v_code"]
    df = pd.DataFrame({"v": ["a", 1]})
    with pytest.raises(TypeError):
        runner.run_step(df, _categorical(make_step))
    assert capsys.readouterr().out == "" and list(df.columns) == ["v"]


@pytest.mark.parametrize("engine", ["pandas", "dask"])
@pytest.mark.parametrize("values, mapping, codes", [
    (["male", None, "female", np.nan, "male", pd.NA], "{'female': 1, 'male': 2}", [2, None, 1, None, 2, None]),
    ([30.0, np.nan, 10.0, 20.0, np.nan], "{10.0: 1, 20.0: 2, 30.0: 3}", [3, None, 1, 2, None]),
    (pd.to_datetime(["2024-01-02", None, "2023-05-06"]), "{Timestamp('2023-05-06 00:00:00'): 1, "
     "Timestamp('2024-01-02 00:00:00'): 2}", [2, None, 1]),
])
def test_categorical_map_leaves_missing_values_without_a_code(runner, make_step, capsys, engine, values, mapping,
                                                              codes):
    df = pd.DataFrame({"v": values})
    frame = dd.from_pandas(df, npartitions=2) if engine == "dask" else df
    result = runner.run_step(frame, _categorical(make_step))
    assert capsys.readouterr().out == f"Categorical mapping used: \n{mapping}\n"
    got = result["v_code"].compute() if engine == "dask" else result["v_code"]
    assert [None if pd.isna(v) else v for v in got] == codes


def _split(make_step, **params):
    return make_step(StepType.SPLIT_COLUMN, COLUMN_NAME="s", SPLIT_USING="-", **params)


@pytest.mark.parametrize("params, columns, last_row", [
    ({}, ["s", "s_1", "s_2", "s_3"], ["d-e-f", "d", "e", "f"]),
    ({"NUMBER_OF_SPLITS": -1}, ["s", "s_1", "s_2", "s_3"], ["d-e-f", "d", "e", "f"]),
    ({"NUMBER_OF_SPLITS": 1}, ["s", "s_1", "s_2"], ["d-e-f", "d", "e-f"]),
])
def test_split_on_pandas(runner, make_step, params, columns, last_row):
    df = pd.DataFrame({"s": ["a-b", "c", "d-e-f"]})
    result = runner.run_step(df, _split(make_step, **params))
    assert list(result.columns) == columns and result.iloc[2].tolist() == last_row
    assert result["s_2"].isna().tolist() == [False, True, False] and list(df.columns) == ["s"]
    with pytest.raises(ValueError, match="overlap"):
        runner.run_step(result, _split(make_step, **params))


class _RecordingSplit:
    """A text accessor that records the keywords of `split`."""

    def __init__(self, calls):
        self.calls = calls

    def split(self, **kwargs):
        self.calls.append(kwargs)
        return pd.DataFrame({0: ["a"], 1: ["b"]})


@pytest.mark.parametrize("library, params, n", [
    ("dask_cudf", {}, 10), ("dask_cudf", {"NUMBER_OF_SPLITS": -1}, 10), ("dask_cudf", {"NUMBER_OF_SPLITS": 2}, 2),
    ("cudf", {}, -1),
])
def test_split_count_on_gpu_engines(runner, make_step, gpu, monkeypatch, library, params, n):
    calls = []
    monkeypatch.setattr(gpu[library].Series, "str", property(lambda self: _RecordingSplit(calls)))
    result = runner.run_step(gpu[library].DataFrame({"s": ["a-b"]}), _split(make_step, **params))
    assert calls == [{"pat": "-", "n": n, "expand": True}] and list(result.columns) == ["s", "s_1", "s_2"]


def test_split_on_dask_asks_for_ten_pieces(runner, make_step):
    df = dd.from_pandas(pd.DataFrame({"s": ["a-b", "c", "d-e-f"]}), npartitions=1)
    result = runner.run_step(df, _split(make_step))
    assert list(result.columns) == ["s"] + [f"s_{i}" for i in range(1, 12)]
    assert result.compute().iloc[2].tolist()[:4] == ["d-e-f", "d", "e", "f"]
