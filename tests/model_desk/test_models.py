"""Deployment, session tokens, configurations and MLflow signatures of the `models` namespace."""
import inspect
import json
import os

import pandas as pd
import pytest
from mlflow.types.schema import DataType

from halvoracore import model_desk
from halvoracore.model_desk import models
from halvoracore.wire_messages import ModelConfig


def test_refuses_instances():
    with pytest.raises(SystemError, match=r"^models class cannot be instantiated\. Please call methods directly, "
                                          r"e\.g\. models\.some_method\(\)$"):
        models()

    class mine(models):
        pass

    with pytest.raises(SystemError, match="^mine class cannot be instantiated.*mine.some_method"):
        mine()


def test_surface():
    assert models.ModelConfig is ModelConfig and models.__annotations__ == {"ModelConfig": "TypeAlias"}
    assert [n for n in vars(models) if not n.startswith("__") or n == "__init__"] == [
        "ModelConfig", "__init__", "deploy", "get_session_token", "load_config", "get_mlflow_data_type",
        "get_model_signature", "get_model_signature_json", "create_model_config"]
    assert str(inspect.signature(models.deploy)) == (
        "(deployment_key: 'str', prefix: 'str', model_name: 'str', model_dir: 'str | None' = None, *args, **kwargs)")
    assert models.deploy.__doc__.splitlines()[0] == "Deploys a model to current region."
    assert models.load_config.__doc__ is None


def test_deploy_and_token_go_to_the_current_region(region):
    assert models.deploy("key", "pre", "m1", "/tmp/x", "extra", other=1) is None
    assert models.get_session_token("https://h/models/m1/") == "session-token"
    assert region.calls == [
        ("deploy_model", {"deployment_key": "key", "prefix": "pre", "model_name": "m1", "model_dir": "/tmp/x"}),
        ("get_model_api_session_token", {"api_url": "https://h/models/m1/", "for_upload": False})]
    models.deploy("key", "pre", "m1")
    assert region.calls[-1][1]["model_dir"] is None


def test_without_a_region(no_region):
    for call in (lambda: models.deploy("k", "p", "m"), lambda: models.get_session_token("u")):
        with pytest.raises(ConnectionError, match="^Could not connect to current region$"):
            call()


def test_load_config(tmp_path, monkeypatch):
    path = tmp_path / "model.json"
    path.write_text('{"model_name": "m1", "score": 0.5}')
    assert vars(models.load_config(str(path))) == {"model_name": "m1", "score": 0.5}
    assert models.load_config('{"model_name": "m2"}').model_name == "m2"
    monkeypatch.setattr(model_desk, "JsonLoader", None)
    assert models.load_config({"model_name": "m3"}).model_name == "m3"
    for bad in (None, 3, [1], ModelConfig(model_name="x")):
        with pytest.raises(ValueError, match="^Wrong model config. Please provide a dict, json string or path"):
            models.load_config(bad)


@pytest.mark.parametrize("dtype, member", [
    ("float32", DataType.double), ("float64", DataType.double), ("int8", DataType.long), ("int64", DataType.long),
    ("uint8", DataType.string), ("Int64", DataType.string), ("Float64", DataType.string),
    ("bool", DataType.boolean), ("boolean", DataType.boolean), ("datetime64[ns]", DataType.datetime),
    ("datetime64[ns, UTC]", DataType.datetime), ("timedelta64[ns]", DataType.string),
    ("category", DataType.string), ("object", DataType.string),
])
def test_data_type_mapping(dtype, member):
    df = pd.DataFrame({"c": pd.Series([1, 0], dtype="int64")}).astype({"c": dtype})
    assert models.get_mlflow_data_type(df, "c") == member


def test_signature_by_mlflow():
    df = pd.DataFrame({"b": [1.0], "a": [2], "y": ["x"]})
    signature = models.get_model_signature(df, "y")
    assert [c.name for c in signature.inputs.inputs] == ["b", "a"]
    assert [(c.name, c.type) for c in signature.outputs.inputs] == [("y", DataType.string)]
    assert models.get_model_signature(df, "").outputs is None
    only_target = models.get_model_signature(df[["y"]], "y")
    assert only_target.inputs is None and only_target.outputs is not None
    with pytest.raises(AttributeError, match="^No input or output schema was generated for model signature"):
        models.get_model_signature(pd.DataFrame())
    text = models.get_model_signature_json(df, target="y")
    assert json.loads(text) == signature.to_dict() and text == json.dumps(signature.to_dict())


def test_create_model_config():
    df = pd.DataFrame({"a": [1], "y": [0.5]})
    config = models.create_model_config(df, "y", "m1", "regression", "v1", "final", 0.9, "ignored")
    assert (config.model_name, config.problem_type, config.version_name, config.final_model, config.score,
            config.target) == ("m1", "regression", "v1", "final", 0.9, "y")
    assert json.loads(config.model_signature_json) == json.loads(models.get_model_signature_json(df, "y"))
    bare = models.create_model_config(df)
    assert bare.target is None and bare.model_name is None
    assert json.loads(bare.model_signature_json)["outputs"] is None


def test_mlflow_is_loaded_with_its_telemetry_off(monkeypatch):
    monkeypatch.delenv("MLFLOW_DISABLE_TELEMETRY", raising=False)
    models.get_mlflow_data_type(pd.DataFrame({"a": [1]}), "a")
    assert os.environ["MLFLOW_DISABLE_TELEMETRY"] == "true"
