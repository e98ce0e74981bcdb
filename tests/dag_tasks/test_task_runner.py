"""Running an Airflow task's file on a worker, the log level, and the `workflows` namespace."""
import json
import textwrap
import types
from pathlib import Path

import pytest

from halvoracore.dag_tasks import AirflowHelper, workflows

REPO = Path(__file__).resolve().parents[2]


def context(folder, task_id="t1", **extra):
    return {"dag": types.SimpleNamespace(folder=str(folder)),
            "task_instance": types.SimpleNamespace(task_id=task_id), **extra}


@pytest.fixture
def dag(tmp_path, monkeypatch):
    (tmp_path / "t1.py").write_text("print('work')\n")
    monkeypatch.setattr(AirflowHelper, "_read_cloud_worker_config_from_airflow_global",
                        staticmethod(lambda: {"service_url": "https://c", "email": "a@b.c"}))
    return tmp_path


def test_task_runs_on_a_worker_of_the_configured_region(dag, regions, airflow_present, capsys, debug_log):
    assert workflows.run_airflow_task(**context(dag, params={"email": "x@y.z"}), ti="ignored") is None
    config = {"service_url": "https://c", "email": "x@y.z"}
    assert regions.configs == [config]
    assert regions.region.calls == [("run_task", {"code_dir_path": str(dag), "file_name": "t1.py",
                                                  "worker_config": config})]
    assert capsys.readouterr().out.startswith("Starting to run Halvora AI Airflow task")
    assert ("INFO", f"Completed running task id: t1 in dag folder: {dag}") in debug_log()


def test_a_failing_task_fails_the_airflow_task(dag, regions, airflow_present, debug_log):
    regions.region.fail_with = SystemError("Task t1.py ended in ERROR")
    with pytest.raises(SystemError, match="^Task t1.py ended in ERROR$"):
        AirflowHelper.run_airflow_task(**context(dag))
    assert not any(m.startswith("Completed running") for _, m in debug_log())


def test_refusals(tmp_path, regions, airflow_present, no_airflow):
    with pytest.raises(ModuleNotFoundError, match="^Airflow is not installed. Please use this method on an Airflow"):
        AirflowHelper.run_airflow_task(**context(tmp_path))


def test_missing_task_file_and_context(tmp_path, regions, airflow_present):
    with pytest.raises(FileNotFoundError, match=r"^Task file to run '.*/t1\.py' not found\. Please make sure"):
        AirflowHelper.run_airflow_task(**context(tmp_path))
    assert regions.configs == []
    with pytest.raises(AssertionError):
        AirflowHelper.run_airflow_task(dag=types.SimpleNamespace(folder=str(tmp_path)))
    with pytest.raises(TypeError):
        AirflowHelper.run_airflow_task({"dag": None})


@pytest.mark.parametrize("level, applied, line", [
    ("DEBUG", 10, "Changed log level to: DEBUG"), ("INFO", 20, "Changed log level to: INFO"),
    ("debug", None, "Unsupported log level debug. Please use DEBUG, INFO or WARNING"),
    (10, None, "Unsupported log level 10. Please use DEBUG, INFO or WARNING"),
])
def test_log_level(level, applied, line, debug_log):
    # debug_log's caplog sets the level back afterwards.
    before = AirflowHelper.logger.level
    AirflowHelper.set_log_level(level)
    assert AirflowHelper.logger.level == (before if applied is None else applied)
    assert debug_log()[-1] == ("INFO", line)


def test_log_level_from_params(dag, regions, airflow_present, monkeypatch):
    monkeypatch.setattr(AirflowHelper.logger, "level", AirflowHelper.logger.level)
    AirflowHelper.run_airflow_task(**context(dag, params={"log_level": "DEBUG"}))
    assert AirflowHelper.logger.level == 10


@pytest.mark.parametrize("params, error", [
    (5, "argument of type 'int' is not iterable"),
    (["log_level"], "list indices must be integers or slices, not str"),
])
def test_params_that_are_not_a_mapping_fail_the_membership_or_look_up(dag, regions, airflow_present, params, error):
    with pytest.raises(TypeError, match="^" + error + "$"):
        AirflowHelper.run_airflow_task(**context(dag, params=params))


def test_workflows_namespace(regions):
    with pytest.raises(SystemError, match="^workflows class cannot be instantiated"):
        workflows()
    assert workflows.deploy("svc", "dag1") is None
    assert regions.region.calls == [("deploy_workflow", {"service_key": "svc", "dag_key": "dag1",
                                                         "files_path": None})]
    regions.current_region = lambda: None
    with pytest.raises(ConnectionError, match="^Could not connect to current region$"):
        workflows.deploy("svc", "dag1", "/x")
    assert workflows.__doc__.startswith("Convenience class to manage Workflows such as Airflow DAGS\n")
    assert workflows.deploy.__doc__.splitlines()[0] == "Deploys a workflow to current region."
    assert AirflowHelper.run_airflow_task.__doc__ is None


REAL_AIRFLOW = textwrap.dedent("""
    import json, sys, types
    from tests.fakes.stand_ins import install_stand_ins
    install_stand_ins({"halvoracore.region_hub": "regions"})
    from halvoracore import dag_tasks
    from halvoracore.dag_tasks import AirflowHelper, workflows
    params = workflows.get_airflow_params()
    shown = {k: [p.value, p.schema["type"], p.description.split(".")[0]] for k, p in params.items()}
    config = AirflowHelper._read_cloud_worker_config_from_airflow_global()
    runs = []
    dag_tasks.regions = types.SimpleNamespace(region_factory=lambda c: types.SimpleNamespace(
        run_task=lambda **kw: runs.append(kw)))
    folder = sys.argv[1]
    workflows.run_airflow_task(dag=types.SimpleNamespace(folder=folder),
                               task_instance=types.SimpleNamespace(task_id="t1"), params={"worker_size": "Medium"})
    print("RESULT" + json.dumps({"params": shown, "config": config, "runs": runs}))
""")


def test_with_the_real_airflow(tmp_path, python_child):
    (tmp_path / "t1.py").write_text("print('work')\n")
    env = {"AIRFLOW_HOME": str(tmp_path / "airflow"), "AIRFLOW_VAR_SERVICE_URL": "https://c.example",
           "AIRFLOW_VAR_WORKER_SIZE": "Large", "AIRFLOW_VAR_WORKER_IMAGE": "img:1", "AIRFLOW_VAR_EMAIL": "a@b.c",
           "AIRFLOW_VAR_REFRESH_TOKEN": "refresh-secret", "AIRFLOW__CORE__LOAD_EXAMPLES": "False",
           "AIRFLOW__USAGE_DATA_COLLECTION__ENABLED": "False", "SCARF_ANALYTICS": "false", "DO_NOT_TRACK": "true"}
    code = f"import sys; sys.argv = ['x', {str(tmp_path)!r}]; sys.path.insert(0, {str(REPO)!r})\n" + REAL_AIRFLOW
    out = python_child(code, env=env).stdout
    result = json.loads(out[out.index("RESULT") + len("RESULT"):].splitlines()[0])
    assert list(result["params"]) == ["service_url", "worker_size", "worker_image", "email", "refresh_token",
                                      "log_level"]
    assert all(v[0] is None and v[1] == ["null", "string"] for v in result["params"].values())
    assert result["config"] == {"service_url": "https://c.example", "worker_size": "Large", "worker_image": "img:1",
                                "email": "a@b.c", "refresh_token": "refresh-secret"}
    assert result["runs"][0]["worker_config"]["worker_size"] == "Medium"
    assert result["runs"][0]["file_name"] == "t1.py"
