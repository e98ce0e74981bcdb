"""The worker's answers to a process handle: worksheet state, its frame,
exports, model build, registration and search, heartbeats.

A process's worksheet is the one the load and run-steps answers keep
(worker_sheets.py).  What a test may set on the worker:

- `busy_polls`: how many state requests still find the worksheet busy;
- `async_issues`: OPResult JSON texts the next state answer reports (then cleared);
- `model_checks`: how many status checks a model build takes to complete;
- `registered_models`: the models registered so far (names and directories).
"""
import base64

from .worker_wire import NO_BODY, frame, handles, response_json, result_footer
from .worker_sheets import _sheet, frame_csv


def _ok(msg=None):
    return [frame(NO_BODY, result_footer("success", msg))]


def _refused(msg):
    return [frame(NO_BODY, result_footer("error", msg))]


def _df_reply(df, footer):
    meta = {"DF_WORKER_ROWS": len(df), "DF_TOTAL_ROWS": str(len(df)), "DF_TOTAL_ROWS_IS_ESTIMATED": "False",
            "DF_DTYPE": {c: str(t) for c, t in df.dtypes.items()}}
    return [frame(frame_csv(df), {**footer, "CUSTOM_RESPONSE_DICT": {"DF_META": meta}})]


def _step_dicts(steps):
    """The steps as the worksheet state carries them: plain JSON maps."""
    import json

    from halvoracore.wire_messages import _conf_map

    return json.loads(json.dumps([vars(s) for s in steps], default=_conf_map))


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
