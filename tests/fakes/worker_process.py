"""The worker's answers to a process handle: worksheet state, its frame,
exports, model build, registration and search, heartbeats.

The process's worksheet is `worker.sheet` ({"original", "df", "steps"}), the
one the load and run-steps answers keep; steps are applied with the library's
own step runner, so a run "on the worker" is the run here.  What a test may
set on the worker:

- `busy_polls`: how many state requests still find the worksheet busy;
- `async_issues`: OPResult JSON texts the next state answer reports (then cleared);
- `model_checks`: how many status checks a model build takes to complete;
- `registered_models`: the models registered so far (names and directories).
"""
import base64
import io

import pandas as pd

from .worker_service import HANDLERS, NO_BODY, frame, handles, response_json, result_footer


def _ok(msg=None):
    return [frame(NO_BODY, result_footer("success", msg))]


def _refused(msg):
    return [frame(NO_BODY, result_footer("error", msg))]


def _sheet(worker):
    if not hasattr(worker, "sheet"):
        worker.sheet = {"original": None, "df": None, "steps": []}
    return worker.sheet


def _df_reply(df, footer):
    meta = {"DF_WORKER_ROWS": len(df), "DF_TOTAL_ROWS": str(len(df)), "DF_TOTAL_ROWS_IS_ESTIMATED": "False",
            "DF_DTYPE": {c: str(t) for c, t in df.dtypes.items()}}
    return [frame(df.to_csv(index=False), {**footer, "CUSTOM_RESPONSE_DICT": {"DF_META": meta}})]


def _step_dicts(steps):
    """The steps as the worksheet state carries them: plain JSON maps."""
    import json

    from halvoracore.wire_messages import _conf_map

    return json.loads(json.dumps([vars(s) for s in steps], default=_conf_map))


def _when_missing(name):
    """Registers a handler for `name` unless another area of the fake already answers it."""
    def register(handler):
        if name not in HANDLERS:
            handles(name)(handler)
        return handler
    return register


@_when_missing("Load")
def _load(worker, request):
    conf = request["conn_conf"]
    try:
        df = pd.read_csv(conf["file_path"])
    except Exception as e:  # the worker answers every failure as a result
        return _refused(f"Could not load: {e}")
    _sheet(worker).update(original=df, df=df.copy(), steps=[])
    sample = df.head(conf.get("sample_size_app") or len(df))
    return _df_reply(sample, result_footer())


def worker_side(step):
    """The step as the worker's own runner sees it: the right side of a join,
    read from its connection, is a frame in memory."""
    from halvoracore.steps import StepParam, StepType
    from halvoracore.wire_base import InMemoryConnConf

    if step.step_type == StepType.JOIN:
        conf = step.step_params[StepParam.CONN_CONF]
        if not isinstance(conf, InMemoryConnConf):
            path = conf["file_path"] if isinstance(conf, dict) else conf.file_path
            step.step_params[StepParam.CONN_CONF] = InMemoryConnConf(df=pd.read_csv(path))
    return step


@_when_missing("RunSteps")
def _run_steps(worker, request):
    from halvoracore.steps import Step
    from halvoracore.tableops import TableopsC

    sheet = _sheet(worker)
    if request["reset_steps"]:
        sheet.update(df=sheet["original"].copy(), steps=[])
    runner = TableopsC()
    try:
        for step_dict in request["step_dict_list"]:
            step = Step.create_from_dict(step_dict)
            sheet["df"] = runner.run_step(sheet["df"], worker_side(step))
            sheet["steps"].append(Step.create_from_dict(step_dict))
    except Exception as e:
        return _refused(f"Step failed: {e}")
    return _ok(f"Ran {len(request['step_dict_list'])} step(s)")


@handles("GetSheetdocState")
def _state(worker, request):
    sheet = _sheet(worker)
    busy = getattr(worker, "busy_polls", 0) > 0
    if busy:
        worker.busy_polls -= 1
    issues, worker.async_issues = list(getattr(worker, "async_issues", [])), []
    worker.state_waits = getattr(worker, "state_waits", []) + [request["wait_for_free_sec"]]
    body = response_json("GetSheetdocState", busy=busy, step_dict_list=_step_dicts(sheet["steps"]),
                         async_op_issues_json_list=issues)
    return [frame(body, result_footer())]


@handles("GetDF")
def _get_df(worker, request):
    df = _sheet(worker)["df"]
    if df is None:
        return _refused("No data loaded")
    return _df_reply(df, result_footer())


@handles("ExportData")
def _export(worker, request):
    df = _sheet(worker)["df"]
    path = (request.get("conn_conf") or {}).get("file_path")
    if df is None or not path:
        return _refused("Nothing to export" if df is None else "No file path to export to")
    df.to_csv(path, index=False)
    return _ok(f"Exported {len(df)} rows")


@handles("CreateModel")
def _create_model(worker, request):
    conf = dict(request["model_conf"] or {})
    if not request["status_check"]:
        worker.model_checks_left = getattr(worker, "model_checks", 0)
    elif worker.model_checks_left > 0:
        worker.model_checks_left -= 1
    done = worker.model_checks_left == 0
    conf.update(state="Completed" if done else "Running")
    if done:
        name = conf.get("model_name", "model")
        conf.update(score=0.93, errors=None, model_dir=f"~/models/{name}/1")
    return [frame(response_json("CreateModel", model_conf=conf), result_footer())]


@handles("RegisterModel")
def _register_model(worker, request):
    if not request.get("model_dir"):
        return _refused("No model directory")
    name = request["model_dir"].split("/")[2]
    worker.registered_models = getattr(worker, "registered_models", []) + [
        {"name": name, "model_dir": request["model_dir"]}]
    return _ok()


@handles("SearchModels")
def _search_models(worker, request):
    text = base64.b64decode(request["filter_string_b64"]).decode()
    found = [m for m in getattr(worker, "registered_models", []) if text in m["name"]]
    body = response_json("SearchModels", model_search_results={"models": found[:request["max_results"]]})
    return [frame(body, result_footer())]


@handles("HeartBeat")
def _heartbeat(worker, request):
    worker.heartbeats = getattr(worker, "heartbeats", 0) + 1
    return _ok()


@handles("Echo")
def _echo(worker, request):
    """Answers with the request's own text: tests match replies to requests by it."""
    return [frame(NO_BODY, result_footer("success", request["text"]))]
