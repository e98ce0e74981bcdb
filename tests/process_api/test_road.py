"""The road against the loopback worker: a load, every kind of step, the
worker's state and issues, waits, fetches, exports, models and the kill."""
import base64
import json
import logging

import pandas as pd
import pytest

from fakes.worker_wire import NO_BODY, frame, result_footer

from tests.process_api.conftest import sdk, sheet


def test_load_records_the_load_and_goes_alive(make_proc, csv_path, no_heartbeat, worker, caplog):
    proc = make_proc()
    caplog.set_level(logging.INFO, "halvora.core.sdk")
    proc.load({"conn_type": "WORKER_FILE", "file_path": csv_path})
    assert proc.alive is True and no_heartbeat == [proc]
    assert proc.sheetmgr.sheetdoc.sampling_settings.run_steps_only_on_cloud is True
    assert len(proc.sheetmgr.sheetdoc.df) == 4 and len(sheet(worker)["df"]) == 4
    assert [s.step_type.value for s in proc.sheetmgr.sheetdoc.step_list] == ["LOAD"]
    assert proc.conn_conf.file_path == csv_path
    assert sdk(caplog)[-1].startswith("Completed loading WORKER_FILE " + csv_path + "\nSampling: SamplingSettings("
                                      "sampling_method='ALL', sample_size=50000, run_steps_only_on_cloud=True, "
                                      "sample_size_worker=None, sample_size_app=None)")
    (number,) = [n for n in worker.processes if n]
    assert (proc.proc_id, proc.os_pid) == (number, 20000 + number)


def local_run(original, step):
    from halvoracore.tableops import TableopsC

    return TableopsC().run_step(original.copy(), step)


def double_units(df):
    df["units2"] = df["units"] * 2
    return df


COLUMN_OPERATIONS = [
    ("delete_columns", (["price"],), "DELETE_COLUMNS"),
    ("rename_column", ("city", "town"), "RENAME_COLUMN"),
    ("rename_columns", ({"city": "town", "units": "n"},), "RENAME_COLUMNS"),
    ("change_column_type", ("units", "Decimal"), "CHANGE_COLUMN_TYPE"),
    ("filter", ("col[units] >= 3",), "RUN_FILTER"),
    ("one_hot", ("city", "c_"), "ONE_HOT"),
    ("categorical_map", ("city", "_code"), "CATEGORICAL_MAP"),
    ("split_column", ("day", "-"), "SPLIT_COLUMN"),
    ("handle_missing", ("average", None, ["price"]), "HANDLE_MISSING"),
    ("sort_column", (["units"], [False]), "SORT"),
    ("group_by_column", (["city"], {"units": ["sum"]}), "GROUP_BY"),
    ("time_sample", ("day", "units", "sum", "D"), "TIME_SAMPLE"),
    ("update_values", ("city", "Oslo", "Bergen"), "UPDATE_VALUES"),
    ("run_formula", ("revenue", "ROUND(col[units] * col[price], 2)"), "RUN_FORMULA"),
    ("run_custom_code", (double_units,), "RUN_CODE"),
    ("run_custom_sql", ("SELECT city, SUM(units) AS n FROM sales GROUP BY city ORDER BY city", "sales"), "RUN_SQL"),
]


@pytest.mark.parametrize("method, args, step_type", COLUMN_OPERATIONS, ids=[c[0] for c in COLUMN_OPERATIONS])
def test_each_operation_runs_on_the_worker_as_the_step_runner_runs_it(loaded, worker, method, args, step_type):
    if method == "time_sample":
        loaded.change_column_type("day", "Date Time")
    original = sheet(worker)["df"]
    before = len(loaded.sheetmgr.sheetdoc.step_list)
    getattr(loaded, method)(*args)
    steps = loaded.sheetmgr.sheetdoc.step_list
    assert len(steps) == before + 1 and steps[-1].step_type.value == step_type
    pd.testing.assert_frame_equal(sheet(worker)["df"], local_run(original, steps[-1]))
    assert loaded.sheetmgr.sheetdoc.activity_log_list[-1].activity_text == steps[-1].get_friendly_name()


def test_snippet_runs_with_its_parameters(loaded, worker, tmp_path, monkeypatch):
    (tmp_path / "snippets").mkdir()
    (tmp_path / "snippets" / "scale.py").write_text(
        'def scale(df, col: str = "units", n: int = 1):\n    """Scales a column."""\n'
        '    df[col] = df[col] * n\n    return df\n')
    monkeypatch.chdir(tmp_path)
    loaded.run_snippet("scale", col="units", n=3)
    step = loaded.sheetmgr.sheetdoc.step_list[-1]
    assert list(step.step_params) == ["SNIPPET_PATH", "CODE_BLOCK", "SNIPPET_PARAMS"]
    assert step.step_params["SNIPPET_PARAMS"] == {"col": "units", "n": 3}
    assert list(sheet(worker)["df"]["units"]) == [9, 3, 12, 6]


def test_join_with_a_second_connection(loaded, worker, tmp_path):
    right = tmp_path / "cities.csv"
    pd.DataFrame({"city": ["Oslo", "Rome"], "country": ["NO", "IT"]}).to_csv(right, index=False)
    loaded.join(json.dumps({"conn_type": "LOCAL_FILE", "file_path": str(right)}), "city", "city")
    step = loaded.sheetmgr.sheetdoc.step_list[-1]
    assert len(step.step_params) == 7 and step.step_params["RIGHT_SHEETDOC_NAME"] is None
    assert list(sheet(worker)["df"]["country"].fillna("-")) == ["NO", "IT", "NO", "-"]


def test_prediction_through_a_loopback_model_api(loaded, worker, httpserver):
    from werkzeug.wrappers import Response

    def model(request):
        sent = pd.read_csv(__import__("io").BytesIO(request.get_data()))
        return Response(pd.DataFrame({"prediction": sent["units"] * 10}).to_csv(index=False))

    httpserver.expect_request("/predict", method="POST").respond_with_handler(model)
    loaded.predict(httpserver.url_for("/predict"), api_token="t0k3n", column_names=["units"],
                   new_column_name="forecast")
    assert list(sheet(worker)["df"]["forecast"]) == [30, 10, 40, 20]


def test_state_wait_fetch_and_issues(loaded, worker, sleeps, caplog):
    from halvoracore.core_types import OPResult
    from halvoracore.exceptions import ProcessExecutionError

    loaded.rename_column("city", "town")
    worker.busy_polls = 2
    worker.async_issues = [OPResult(error=True, msg="late", details="d").to_json()]
    caplog.set_level(logging.INFO, "halvora.core.sdk")
    df = loaded.get_df_copy()
    assert worker.state_waits == [3.0, 60.0, 60.0] and sleeps == [3, 3]
    lines = [m for m in sdk(caplog) if m.startswith("Worker is ")]
    assert [line.split("\n")[0] for line in lines] == ["Worker is busy executing steps. ",
                                                        "Worker is still busy executing steps. "]
    assert df is loaded.sheetmgr.sheetdoc.df and list(df.columns)[0] == "town" and len(df) == 4
    assert [s.step_type.value for s in loaded.sheetmgr.sheetdoc.step_list] == ["RENAME_COLUMN"]
    assert [i.msgs for i in loaded.async_op_issue_list] == ["late\nDetails: d"]
    loaded.show_issues(False)
    with pytest.raises(ProcessExecutionError):
        loaded.show_logs()


def test_save_exports_on_the_worker(loaded, worker, tmp_path, sleeps):
    target = tmp_path / "out.csv"
    loaded.filter("col[units] >= 2")
    loaded.save({"conn_type": "LOCAL_FILE", "file_path": str(target)})
    assert list(pd.read_csv(target)["units"]) == [3, 4, 2]
    worker.script.append([frame(NO_BODY, result_footer("error", "disk full", OP_RESULT_DETAILS="d"))])
    with pytest.raises(SystemError, match="^Couldn't save data. Error: disk full\nDetails: d$"):
        loaded._save_on_node(conn_conf=None)


def test_model_build_register_and_find(loaded, worker, sleeps, caplog):
    worker.model_checks = 2
    caplog.set_level(logging.INFO, "halvora.core.sdk")
    conf = loaded.build_model({"model_name": "churn", "target": "units"})
    assert (conf.state, conf.score, conf.model_dir) == ("Completed", 0.93, "~/models/churn/1") and sleeps == [20, 20]
    assert "Model score: 0.93" in sdk(caplog)
    loaded.register_model()
    assert "AI model registered successfully" in sdk(caplog)
    found = loaded.find_model("chu")
    assert found.models == [{"name": "churn", "model_dir": "~/models/churn/1"}]
    assert loaded.find_model("nothing").models == []


def test_kill_ends_the_worker_process_once(loaded, api, owner, caplog):
    caplog.set_level(logging.INFO, "halvora.core.sdk")
    pid, os_pid = loaded.proc_id, loaded.os_pid
    with loaded:
        pass
    assert loaded.alive is False and owner.removed == [pid]
    assert f"Killed worker process id: {pid} (OS pid: {os_pid})" in sdk(caplog)
    loaded.kill()
    assert sdk(caplog)[-1] == "Process is already dead" and owner.removed == [pid]
