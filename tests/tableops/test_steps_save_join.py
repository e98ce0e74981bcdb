"""Save to a local file or into memory, and join with a frame in memory."""
import dask.dataframe as dd
import pandas as pd
import pytest

from halvoracore.steps import StepType
from halvoracore.tableops import TableopsC
from halvoracore.wire_base import ConnConf, InMemoryConnConf, LocalFileConnConf


@pytest.fixture
def left():
    return pd.DataFrame({"id": [1, 2, 3], "name": ["a", "b", "c"]})


@pytest.fixture
def right():
    return pd.DataFrame({"id": [2, 3, 4], "name": ["B", "C", "D"]})


def _save(make_step, conf):
    return make_step(StepType.SAVE, CONN_CONF=conf)


def test_local_save_replaces_the_file_with_csv(runner, make_step, tmp_path):
    target = tmp_path / "out.csv"
    target.write_text("old")
    df = pd.DataFrame({"x": [1, 2, 3], "y": ["é", "b", "c"]})
    assert runner.run_step(df, _save(make_step, LocalFileConnConf(file_path=str(target)))) is df
    assert target.read_text(encoding="utf-8").splitlines() == ["x,y", "1,é", "2,b", "3,c"]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.csv"]


def test_failed_local_save_keeps_the_previous_file(runner, make_step, tmp_path):
    class Broken(pd.DataFrame):
        def to_csv(self, path, **kwargs):
            open(path, "w").write("half")
            raise OSError("disk full")

    target = tmp_path / "out.csv"
    target.write_text("previous")
    with pytest.raises(OSError, match="disk full"):
        runner.run_step(Broken({"x": [1]}), _save(make_step, LocalFileConnConf(file_path=str(target))))
    assert target.read_text() == "previous"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.csv"]


def test_dask_save_writes_the_library_layout(runner, make_step, tmp_path):
    target = tmp_path / "parts.csv"
    target.write_text("old")
    df = dd.from_pandas(pd.DataFrame({"x": [1, 2]}), npartitions=1)
    runner.run_step(df, _save(make_step, LocalFileConnConf(file_path=str(target))))
    assert pd.read_csv(next(target.iterdir()))["x"].tolist() == [1, 2]


def test_in_memory_save_keeps_a_copy(make_step, left):
    conf = InMemoryConnConf()
    assert TableopsC._step_save(left, _save(make_step, conf)) is None
    left.loc[0, "name"] = "changed"
    assert conf.df["name"].tolist() == ["a", "b", "c"]


@pytest.mark.parametrize("conf, error, text", [
    (ConnConf(conn_type="S3"), SystemError, "Saving to S3 can only happen on Worker"),
    (LocalFileConnConf(file_path=""), AssertionError, ""),
])
def test_refused_saves(runner, make_step, tmp_path, conf, error, text):
    with pytest.raises(error) as info:
        runner.run_step(pd.DataFrame({"x": [1]}), _save(make_step, conf))
    assert str(info.value) == text


def _join(make_step, right, technique="Left", summary=False, **params):
    return make_step(StepType.JOIN, CONN_CONF=InMemoryConnConf(df=right), LEFT_KEY_COLUMN_NAME="id",
                     RIGHT_KEY_COLUMN_NAME="id", JOIN_TECHNIQUE=technique, JOIN_SUFFIX_FOR_OVERLAP="_right",
                     JOIN_SUMMARY_COLUMN=summary, **params)


def test_left_join_suffixes_the_right_overlap(runner, make_step, left, right):
    result = runner.run_step(left, _join(make_step, right))
    assert list(result.columns) == ["id", "name", "name_right"]
    assert result["name_right"].tolist()[1:] == ["B", "C"] and pd.isna(result["name_right"][0])
    assert list(left.columns) == ["id", "name"]


def test_outer_join_with_summary_column(runner, make_step, left, right):
    result = runner.run_step(left, _join(make_step, right, technique="OUTER", summary=True))
    assert list(result.columns)[-1] == "_join_summary"
    assert result["_join_summary"].astype(str).tolist() == ["left_only", "both", "both", "right_only"]


@pytest.mark.parametrize("technique", ["CROSS", "Cross"])
def test_cross_join(runner, make_step, capsys, left, right, technique):
    result = runner.run_step(left, _join(make_step, right, technique=technique))
    assert capsys.readouterr().out == ""
    assert len(result) == 9 and list(result.columns) == ["id", "name", "id_right", "name_right"]


def test_cross_join_on_dask_warns_once_and_leaves_the_rest_to_the_library(runner, make_step, capsys, left, right):
    with pytest.raises(ValueError, match="does not support how='cross'"):
        runner.run_step(dd.from_pandas(left, npartitions=1), _join(make_step, right, technique="cross"))
    assert capsys.readouterr().out == "Cross join is experimental and might not work.\n"


def test_join_refuses_a_connection_not_in_memory(runner, make_step, left):
    step = make_step(StepType.JOIN, CONN_CONF=LocalFileConnConf(file_path="x.csv"))
    with pytest.raises(AssertionError, match="^Local halvoracore can only join in memory. Use Node for other connections$"):
        runner.run_step(left, step)


def test_join_reads_every_parameter_also_for_cross(runner, make_step, left, right):
    step = _join(make_step, right, technique="cross")
    del step.step_params[next(k for k in step.step_params if k == "LEFT_KEY_COLUMN_NAME")]
    with pytest.raises(KeyError, match="LEFT_KEY_COLUMN_NAME"):
        runner.run_step(left, step)
