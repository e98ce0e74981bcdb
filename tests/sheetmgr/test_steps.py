"""Steps run here and on the worker, and the token of prediction steps."""
import logging
import time
from types import SimpleNamespace

import pytest

from halvoracore.cloud_model import CloudRegions
from halvoracore.core_types import OPResult
from halvoracore.steps import Step, StepParam, StepType
from halvoracore.wire_base import LocalFileConnConf, WorkerFileConnConf
from tests.fakes.stand_ins import for_this_thread

P = StepParam


def drop(name):
    return Step(StepType.DELETE_COLUMNS, {P.COLUMN_LIST: [name]})


def rename(a, b):
    return Step(StepType.RENAME_COLUMN, {P.FROM_COLUMN_NAME: a, P.TO_COLUMN_NAME: b})


def test_run_step_replaces_the_frame_records_and_logs(loaded, texts):
    result = loaded.run_step(rename("qty", "n"))
    assert result.success and result.msg.startswith("Rename column qty to n completed in ")
    assert result.msg.endswith(" seconds")
    assert list(loaded.sheetdoc.df.columns) == ["name", "n", "price"]
    assert [s.step_type for s in loaded.sheetdoc.step_list] == [StepType.LOAD, StepType.RENAME_COLUMN]
    assert texts(loaded)[-1] == ("SUCCESSFUL", "SYS_LOG", result.msg)
    assert loaded.run_step(rename("n", "m"), record_step=False).success
    assert len(loaded.sheetdoc.step_list) == 2 and "m" in loaded.sheetdoc.df.columns


def test_run_step_list_keeps_going_after_a_failure(loaded, texts):
    before = loaded.sheetdoc.df
    results = loaded.run_step_list([rename("qty", "n"), drop("nope"), rename("n", "m")])
    assert [r.success for r in results] == [True, False, True]
    assert results[1].msg.endswith(" failed (no column 'nope'; the columns are 'name', 'n', 'price')")
    assert "Traceback" in results[1].details
    assert list(loaded.sheetdoc.df.columns) == ["name", "m", "price"] and before is not loaded.sheetdoc.df
    assert [v.col_name for v in loaded.sheetdoc.col_view_stat_list] == ["name", "m", "price"]
    assert texts(loaded)[-2][0] == "ERROR"


def test_reset_runs_from_the_loaded_frame(loaded):
    loaded.run_step(rename("qty", "n"))
    assert loaded.run_step_list([], reset_steps=True) == []
    assert list(loaded.sheetdoc.df.columns) == ["name", "qty", "price"]
    assert [s.step_type for s in loaded.sheetdoc.step_list] == [StepType.LOAD]


def test_without_worksheet(manager):
    manager.sheetdoc = None
    with pytest.raises(AssertionError):
        manager.run_step(rename("a", "b"))
    [only] = manager.run_step_list([rename("a", "b")])
    assert only.error and only.msg == "Could not run steps" and "AssertionError" in only.details


def test_frame_absent_waits_once(loaded, monkeypatch, halvora_caplog):
    slept = []
    # Only this thread's waits: a server thread left by another test may sleep too.
    monkeypatch.setattr("time.sleep", for_this_thread(slept.append, time.sleep))
    del loaded.sheetdoc.df
    result = loaded.run_step(rename("qty", "n"))
    assert slept == [1] and result.error
    assert "Worksheet does not have df?" in [r.getMessage() for r in halvora_caplog.records]


def unchecked(step_type, params):
    """A step of the type, built without the per-type checks."""
    step = Step(None, params)
    step.step_type = step_type
    return step


def predict(**params):
    return unchecked(StepType.PREDICT_API, {getattr(P, k): v for k, v in params.items()})


@pytest.fixture
def consoles(monkeypatch):
    """Two saved consoles for the same host, and the token each would give."""
    asked = []
    regions = [SimpleNamespace(k8s_config=SimpleNamespace(host_dns=h), tag=t)
               for h, t in (("other.example", "o"), ("models.example", "first"), ("models.example", "second"))]

    class Client:
        def __init__(self, region):
            self.region = region

        def get_model_token(self, model_id, upload):
            asked.append((self.region.tag, model_id, upload))
            if model_id == 13:
                return None, OPResult(error=True, msg="Could not get model auth token")
            return "tok-" + self.region.tag, OPResult(success=True)

    monkeypatch.setattr(CloudRegions, "get_k8s_regions", staticmethod(lambda: regions))
    monkeypatch.setattr("halvoracore.k8s_console_api.K8sConsoleClient", Client)
    return asked


@pytest.mark.parametrize("params, token, ok, asked", [
    (dict(PREDICT_API_TOKEN="given"), "given", True, []),
    (dict(PREDICT_API_TOKEN="", PREDICT_API_URL="x"), "", True, []),
    (dict(PREDICT_API_TOKEN=None, PREDICT_API_MODEL_ID="7", PREDICT_API_URL="https://models.example/p"),
     "tok-first", True, [("first", 7, False)]),
    (dict(PREDICT_API_MODEL_ID=13, PREDICT_API_URL="https://models.example/p"), None, False, [("first", 13, False)]),
    (dict(PREDICT_API_MODEL_ID=7, PREDICT_API_URL="https://models.example:8443/p"), None, False, []),
])
def test_handle_auth(consoles, params, token, ok, asked):
    from halvoracore.sheetmgr import WorksheetManager

    step = predict(**params)
    same, result = WorksheetManager._handle_auth(step)
    assert same is step and result.success is ok and consoles == asked
    assert step.step_params.get(P.PREDICT_API_TOKEN) == token
    if "8443" in params.get("PREDICT_API_URL", ""):
        assert result.msg == ("Unable to predict from url : https://models.example:8443/p \nYou need to login for "
                              "https://models.example:8443 \nEnter your credentials from settings.")


@pytest.mark.parametrize("params, error", [
    (dict(PREDICT_API_URL="https://models.example/p"), (AssertionError, "Either a api token or model id must be provided")),
    (dict(PREDICT_API_MODEL_ID=1), (AssertionError, "Predict api url must be provided")),
    (dict(PREDICT_API_MODEL_ID=1, PREDICT_API_URL="models.example/p"), (AssertionError, "Could not locate predict api dns")),
    (dict(PREDICT_API_MODEL_ID="seven", PREDICT_API_URL="https://models.example/p"), (ValueError, "invalid literal")),
])
def test_handle_auth_refusals(consoles, params, error):
    from halvoracore.sheetmgr import WorksheetManager

    with pytest.raises(error[0], match=error[1]):
        WorksheetManager._handle_auth(predict(**params))


def test_failed_token_leaves_everything(loaded, consoles):
    log, steps, df = list(loaded.sheetdoc.activity_log_list), list(loaded.sheetdoc.step_list), loaded.sheetdoc.df
    result = loaded.run_step(predict(PREDICT_API_MODEL_ID=13, PREDICT_API_URL="https://models.example/p"))
    assert result.msg == "Could not get model auth token"
    assert (loaded.sheetdoc.activity_log_list, loaded.sheetdoc.step_list) == (log, steps) and loaded.sheetdoc.df is df


FILTER = Step(StepType.RUN_FILTER, {P.FILTER_EXPRESSION: "col[qty] > 1"})


# The second list makes a column from a single value after a filter left gaps
# in the index, and groups by it: every kept row must keep its key.
@pytest.mark.parametrize("steps, column, values", [
    ([FILTER, rename("qty", "n"), Step(StepType.SORT, {P.COLUMN_LIST: ["name"], P.ASCENDING_LIST: [False]})],
     "name", ["dee", "cy", "ann"]),
    ([FILTER, Step(StepType.RUN_FORMULA, {P.NEW_COLUMN_NAME: "key",
                                          P.FORMULA_EXPRESSION: "CONCATENATE(UPPER('k-'), col[name])"}),
      Step(StepType.GROUP_BY, {P.COLUMN_LIST: ["key"], P.GROUP_BY_AGG_DICT: {"qty": ["sum"]}})],
     "key", ["K-ann", "K-cy", "K-dee"]),
])
def test_worker_run_equals_local_run(tmp_path, frame, api, node, worker, steps, column, values):
    from halvoracore.sheetmgr import WorksheetManager

    path = tmp_path / "sales.csv"
    frame.to_csv(path, index=False)
    worker.files["/home/ubuntu/sales.csv"] = (path.read_bytes(), 0.0)
    remote = WorksheetManager(node=node)
    assert remote.load(WorkerFileConnConf(file_path="/home/ubuntu/sales.csv")).success
    assert remote.sheetdoc.df.equals(frame) and remote.sheetdoc.sampling_settings.total_rows == 4
    result = remote.run_step_list_on_node(steps, reset_steps=True)
    assert result.success, result.msg
    here = WorksheetManager()
    assert here.load(LocalFileConnConf(file_path=str(path))).success
    assert all(r.success for r in here.run_step_list(steps))
    assert worker.sheets[worker.process_id]["df"].reset_index(drop=True).equals(here.sheetdoc.df.reset_index(drop=True))
    assert here.sheetdoc.df[column].tolist() == values


def test_worker_answers_a_failed_step_as_a_result(api, node):
    from halvoracore.sheetmgr import WorksheetManager

    m = WorksheetManager(node=node)
    m._create_node_socket_if_needed()
    result = m.run_step_list_on_node([drop("a")])
    assert result.error and result.msg.startswith("Step 1 (DELETE_COLUMNS) failed: ")
    with pytest.raises(AssertionError, match="If no node_socket is provided"):
        WorksheetManager(node=node).run_step_list_on_node([])


def test_model_files_upload_into_the_cache(tmp_path, api, node, monkeypatch):
    from halvoracore.sheetmgr import WorksheetManager

    class Parser:
        def __init__(self, model_conf_path):
            self.path = model_conf_path

        def get_model_artifact_list(self):
            return [self.path]

    conf = tmp_path / "model.ini"
    conf.write_text("[model]\n")
    monkeypatch.setattr("halvoracore.model_manifest.ModelConfParser", Parser)
    m = WorksheetManager(node=node)
    m.node_socket = "socket"
    result = m._upload_model_files(str(conf))
    assert result.success and result.msg is None
    assert api.uploads == [dict(client_path_list=[str(conf)], node_path="~/model_cache", client_path_to_cut=None,
                                recursive=False, skip_unmodified_files=True)]


def test_node_only_steps():
    from halvoracore.sheetmgr import WorksheetManager

    assert not WorksheetManager.has_node_only_step([rename("a", "b")])
    assert WorksheetManager.has_node_only_step([unchecked(StepType.NODE_RUN_SQL, {})])


@pytest.mark.parametrize("step, line", [
    (rename("qyt", "n"), "no column 'qyt'; did you mean 'qty'?"),
    (Step(StepType.RUN_FORMULA, {P.FORMULA_EXPRESSION: "ROUND(col[price], 1, 2)", P.NEW_COLUMN_NAME: "x"}),
     "ROUND takes 2 arguments (3 given)"),
    (Step(StepType.RUN_FILTER, {P.FILTER_EXPRESSION: "col[prcie] > 2"}), "no column 'prcie'; did you mean 'price'?"),
    (Step(StepType.GROUP_BY, {P.COLUMN_LIST: ["name"], P.GROUP_BY_AGG_DICT: {"qty": ["summ"]}}),
     "no aggregation 'summ'; did you mean 'sum'?"),
])
def test_a_mistake_fails_the_step_with_its_line_and_leaves_the_worksheet(loaded, step, line):
    before, steps = loaded.sheetdoc.df, list(loaded.sheetdoc.step_list)
    result = loaded.run_step(step)
    assert not result.success and result.msg.endswith(f" failed ({line})")
    assert loaded.sheetdoc.df is before and list(before.columns) == ["name", "qty", "price"]
    assert loaded.sheetdoc.step_list == steps
