"""A step's connection and model configuration, inline or from a file."""
import json
from pathlib import Path

import pytest

from halvoracore.steps import Step, StepParam, StepType
from halvoracore.wire_base import ConnConf
from halvoracore.wire_messages import ModelConfig


def step_of(step_type, params):
    step = Step()
    step.step_type, step.step_params = step_type, params
    return step


@pytest.fixture
def conn_file(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    path = tmp_path / "conn.json"
    path.write_text(json.dumps({"conn_type": "LOCAL_FILE", "file_path": "/from/file.csv"}))
    return path


def test_inline_configuration_wins_and_the_file_is_not_read(tmp_path):
    conf = ConnConf("LOCAL_FILE", file_path="/inline.csv")
    step = step_of("SAVE", {StepParam.CONN_CONF: conf, StepParam.CONN_CONF_FILE: str(tmp_path / "missing.json")})
    assert step.get_conn_conf() is conf


@pytest.mark.parametrize("path_of", [str, lambda p: "~/" + p.name, Path])
def test_configuration_file_is_read_with_home_expanded(conn_file, path_of):
    conf = step_of(StepType.JOIN, {StepParam.CONN_CONF_FILE: path_of(conn_file)}).get_conn_conf()
    assert (conf.conn_type, conf.file_path) == ("LOCAL_FILE", "/from/file.csv")


@pytest.mark.parametrize("step_type, params", [
    (StepType.JOIN, {StepParam.CONN_CONF_FILE: "/no/such/file.json"}),
    (StepType.LOAD, {StepParam.CONN_CONF_FILE: "x~/conn.json"}),
    (StepType.RUN_CODE, {StepParam.CONN_CONF: {"conn_type": "LOCAL_FILE"}}),
    (StepType.LOAD, {}),
])
def test_no_connection_configuration(conn_file, step_type, params):
    assert step_of(step_type, params).get_conn_conf() is None


def test_unreadable_configuration_passes_its_error(tmp_path):
    with pytest.raises(IsADirectoryError):
        step_of(StepType.LOAD, {StepParam.CONN_CONF_FILE: str(tmp_path)}).get_conn_conf()
    with pytest.raises(ValueError):
        step_of(StepType.LOAD, {StepParam.CONN_CONF: 42}).get_conn_conf()


def test_model_configuration(tmp_path):
    path = tmp_path / "model.json"
    path.write_text('{"algorithm": "xgb"}')
    from_file = step_of(StepType.NODE_MODEL_BUILD, {StepParam.MODEL_CONF_FILE: str(path)}).get_model_conf()
    assert isinstance(from_file, ModelConfig) and from_file.algorithm == "xgb"
    inline = ModelConfig(algorithm="rf")
    assert step_of("NODE_MODEL_BUILD", {StepParam.MODEL_CONF: inline}).get_model_conf() is inline
    assert step_of(StepType.LOAD, {StepParam.MODEL_CONF: inline}).get_model_conf() is None
