"""A local MLflow store in tmp_path and a console double that lists experiment services."""
import mlflow
import pytest

from halvoracore.console_records import ExperimentService
from halvoracore.core_types import CoreDef, OPResult
from halvoracore.k8s_console_api import K8sConsoleClient

TOKEN = "tok-3f9a-very-secret"


class FakeConsole(K8sConsoleClient):
    """Answers the two console calls of the tracking set-up and records them."""

    def __init__(self, services=(), token_result=None, token=TOKEN):
        self.services = list(services)
        self.token_result = token_result or OPResult(success=True)
        self.token = token
        self.calls = []

    def get_experiment_service(self, service_key=None, service_name=None):
        self.calls.append(("get_experiment_service", service_key, service_name))
        for s in self.services:
            if (service_key and s.key == service_key) or (service_name and s.name == service_name):
                return s, OPResult(success=True)
        return None, OPResult(error=True, msg=f"Service with key: {service_key} name: {service_name} not found")

    def get_external_service_token(self, service_key):
        self.calls.append(("get_external_service_token", service_key))
        return (self.token if self.token_result.success else None), self.token_result


@pytest.fixture
def local_store(tmp_path, monkeypatch):
    """Points the local store's constants into tmp_path and restores MLflow's process state."""
    db = tmp_path / "home" / "halvora" / "mlflow" / "mlflow.db"
    artifacts = tmp_path / "home" / "halvora" / "mlflow" / "mlruns"
    monkeypatch.setattr(CoreDef, "MLFLOW_DEFAULT_DB", str(db))
    monkeypatch.setattr(CoreDef, "MLFLOW_DEFAULT_CONN_STR", "sqlite:///" + str(db))
    monkeypatch.setattr(CoreDef, "MLFLOW_DEFAULT_ARTIFACTS_DIR", str(artifacts))
    # MLflow keeps the tracking URI it is given in the environment too, for
    # its child processes: the variable goes with the rest of the test.
    for name in ("MLFLOW_TRACKING_TOKEN", "MLFLOW_TRACKING_URI", "LOGNAME"):
        # setenv first so that the variable is restored (or removed again) afterwards.
        monkeypatch.setenv(name, "")
        monkeypatch.delenv(name)
    previous = mlflow.get_tracking_uri()
    yield db, artifacts
    mlflow.set_tracking_uri(previous)


@pytest.fixture
def remote_service(tmp_path):
    """An experiment service whose address is a second SQLite store, standing in for the server."""
    return ExperimentService("svc-key", "team-mlflow", url="sqlite:///" + str(tmp_path / "remote.db"))
