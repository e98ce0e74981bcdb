"""Workflow tasks over a region of the test's own; Airflow itself only in child processes."""
import sys
import types

import pytest

from tests.fakes.stand_ins import install_stand_ins

install_stand_ins({"halvoracore.region_hub": "regions"})


class Region:
    """A region that runs tasks and deploys workflows as the task runner asks it."""

    def __init__(self, fail_with=None):
        self.calls = []
        self.fail_with = fail_with

    def run_task(self, **kw):
        self.calls.append(("run_task", kw))
        if self.fail_with:
            raise self.fail_with

    def deploy_workflow(self, **kw):
        self.calls.append(("deploy_workflow", kw))


@pytest.fixture
def regions(monkeypatch):
    """The `regions` of dag_tasks: region_factory and current_region give `regions.region`."""
    from halvoracore import dag_tasks

    fake = types.SimpleNamespace(region=Region(), configs=[])

    def region_factory(worker_config=None):
        fake.configs.append(worker_config)
        return fake.region

    fake.region_factory = region_factory
    fake.current_region = lambda: fake.region
    monkeypatch.setattr(dag_tasks, "regions", fake)
    return fake


@pytest.fixture
def no_airflow(monkeypatch):
    for name in ("airflow", "airflow.models"):
        monkeypatch.setitem(sys.modules, name, None)


@pytest.fixture
def airflow_present(monkeypatch):
    """The task runner only asks whether Airflow imports; importing the real one here would
    reconfigure this process's logging, so the real one runs in child processes."""
    monkeypatch.setitem(sys.modules, "airflow", types.ModuleType("airflow"))


@pytest.fixture
def debug_log(halvora_caplog):
    halvora_caplog.set_level("DEBUG", logger="halvora.core.airflow")
    return lambda: [(r.levelname, r.getMessage()) for r in halvora_caplog.records if r.name == "halvora.core.airflow"]
