"""Experiment tracking set-up: the local store, the region's experiment service, and the fallbacks."""
import os

import mlflow
import pytest
from mlflow.tracking import MlflowClient

from halvoracore.core_types import OPResult
from halvoracore.run_tracker import MLFlowTrackingServerMgr, experiments

from .conftest import TOKEN, FakeConsole

LOCAL_FALLBACK_LOG = ("Could not configure MLflow service. Please make sure you entered the correct service_name "
                      "or service_key params.")


def test_local_store_creates_then_reuses_the_experiment(local_store):
    db, artifacts = local_store
    mgr = MLFlowTrackingServerMgr(FakeConsole())
    exp_id, name, remote = mgr.configure(experiment_name="churn", username="ana")
    assert (name, remote) == (None, False)
    assert db.parent.is_dir() and artifacts.is_dir()
    assert mlflow.get_tracking_uri() == "sqlite:///" + str(db)
    assert os.environ["LOGNAME"] == "ana"
    exp = MlflowClient().get_experiment(exp_id)
    assert exp.name == "churn"
    assert exp.artifact_location == str(artifacts)
    assert {k: exp.tags[k] for k in ("halvora", "mlflow.user")} == {"halvora": "yes", "mlflow.user": "ana"}

    again = mgr.configure(experiment_name="churn", username="bob")
    assert again == (exp_id, None, False)
    assert MlflowClient().get_experiment(exp_id).tags["mlflow.user"] == "ana"
    assert mgr.k8s_console_api.calls == []


def test_empty_username_takes_the_run_context_user(local_store):
    from halvoracore.run_context import run_context_glbl

    exp_id, _, _ = MLFlowTrackingServerMgr(FakeConsole()).configure(experiment_name="e", username="")
    assert os.environ["LOGNAME"] == run_context_glbl.username
    assert MlflowClient().get_experiment(exp_id).tags["mlflow.user"] == run_context_glbl.username


def test_no_experiment_name_only_points_mlflow(local_store):
    db, _ = local_store
    console = FakeConsole()
    assert MLFlowTrackingServerMgr(console).configure(service_key="", service_name=None) == (None, None, False)
    assert mlflow.get_tracking_uri() == "sqlite:///" + str(db)
    assert "LOGNAME" not in os.environ
    assert console.calls == []


@pytest.mark.parametrize("kwargs, lookup", [
    ({"service_name": "team-mlflow"}, (None, "team-mlflow")),
    ({"service_key": "svc-key"}, ("svc-key", None)),
])
def test_experiment_service_in_use(local_store, remote_service, halvora_caplog, kwargs, lookup):
    halvora_caplog.set_level("DEBUG", logger="halvora.core")
    console = FakeConsole([remote_service])
    exp_id, name, remote = MLFlowTrackingServerMgr(console).configure(experiment_name="fraud", **kwargs)
    assert (name, remote) == ("team-mlflow", True)
    assert console.calls == [("get_experiment_service", *lookup), ("get_external_service_token", "svc-key")]
    assert mlflow.get_tracking_uri() == remote_service.url
    assert os.environ["MLFLOW_TRACKING_TOKEN"] == TOKEN
    assert MlflowClient().get_experiment(exp_id).artifact_location != str(local_store[1])
    assert not local_store[0].exists()
    assert "Adding MLFlow Tracking URI: " + remote_service.url in halvora_caplog.messages
    assert not any(TOKEN[:8] in r.getMessage() for r in halvora_caplog.records)


def test_tracking_server_settings_order(remote_service):
    url, token, name, result = MLFlowTrackingServerMgr(FakeConsole([remote_service])).get_tracking_server_settings(
        service_key="svc-key")
    assert (url, token, name, result.success) == (remote_service.url, TOKEN, "team-mlflow", True)


NOT_LISTED = ("Error getting external service key: None name: other. \nMessage: "
              "Service with key: None name: other not found")


@pytest.mark.parametrize("service_name, console, expected_log", [
    ("other", lambda s: FakeConsole([s]), NOT_LISTED),
    ("team-mlflow", lambda s: FakeConsole([s], token_result=OPResult(error=True, msg="refused")),
     "Getting external service token failed. service_key: svc-key. \nop_result success: False\nmsg: refused"),
    ("team-mlflow", lambda s: FakeConsole([s], token=""), "Could not configure external experiment service"),
])
def test_unusable_service_falls_back_to_local(local_store, remote_service, halvora_caplog, service_name, console,
                                              expected_log):
    exp_id, name, remote = MLFlowTrackingServerMgr(console(remote_service)).configure(service_name=service_name,
                                                                                      experiment_name="x")
    assert (name, remote) == (None, False)
    assert mlflow.get_tracking_uri() == "sqlite:///" + str(local_store[0])
    assert MlflowClient().get_experiment(exp_id).artifact_location == str(local_store[1])
    assert expected_log in halvora_caplog.messages
    assert not any(TOKEN[:8] in r.getMessage() for r in halvora_caplog.records)


def test_settings_need_a_name_or_key(halvora_caplog):
    mgr = MLFlowTrackingServerMgr(FakeConsole())
    with pytest.raises(AssertionError, match="^One of service_key or service_name must be provided$"):
        mgr.get_tracking_server_settings()
    assert mgr.connect_to_mlflow() is None
    record = halvora_caplog.records[-1]
    assert record.getMessage() == "Could not configure external experiment service"
    assert record.exc_info[0] is AssertionError


def test_constructor_takes_only_a_console_client():
    with pytest.raises(AssertionError):
        MLFlowTrackingServerMgr(object())


def test_namespace_refuses_instances():
    with pytest.raises(SystemError, match=r"^experiments class cannot be instantiated\. Please call methods "
                                          r"directly, e\.g\. experiments\.some_method\(\)$"):
        experiments()


@pytest.mark.parametrize("kwargs, level, message", [
    ({"service_name": "team-mlflow", "experiment_name": "e"}, "INFO", "Configured MLflow service team-mlflow"),
    ({"experiment_name": "e"}, "ERROR", LOCAL_FALLBACK_LOG),
    ({"service_name": "other"}, "ERROR", LOCAL_FALLBACK_LOG),
])
def test_notebook_entry_reports_through_the_log(local_store, remote_service, halvora_caplog, monkeypatch, kwargs,
                                                level, message):
    monkeypatch.setattr(MLFlowTrackingServerMgr, "_create_k8s_client", staticmethod(lambda: FakeConsole([remote_service])))
    assert experiments.configure(**kwargs) is None
    last = halvora_caplog.records[-1]
    assert (last.levelname, last.getMessage()) == (level, message)


def test_notebook_entry_without_console_credentials(local_store, halvora_caplog):
    experiments.configure(experiment_name="e")
    last = halvora_caplog.records[-1]
    assert last.getMessage() == "Could not configure MLflow service"
    assert last.exc_info is not None


@pytest.mark.parametrize("preset, kept", [(None, "true"), ("false", "false")])
def test_mlflow_is_loaded_with_its_telemetry_off_unless_the_user_says(local_store, monkeypatch, preset, kept):
    if preset is None:
        monkeypatch.delenv("MLFLOW_DISABLE_TELEMETRY")
    else:
        monkeypatch.setenv("MLFLOW_DISABLE_TELEMETRY", preset)
    MLFlowTrackingServerMgr(FakeConsole()).configure(experiment_name="churn", username="ana")
    assert os.environ["MLFLOW_DISABLE_TELEMETRY"] == kept
