"""What the operations make of their arguments, and how they refuse; the
steps are caught before they are sent, the worker's answers are scripted."""
import base64
import json
import logging

import pytest

from halvoracore.core_types import OPResult

from tests.process_api.conftest import sdk


@pytest.fixture
def sent(monkeypatch):
    """Steps handed to run_step, in order, instead of being sent."""
    from halvoracore.process_api import Process

    steps = []
    monkeypatch.setattr(Process, "run_step", lambda self, step, record_step=True: steps.append(step))
    return steps


def params(step):
    return {k.value: v for k, v in step.step_params.items()}


@pytest.mark.parametrize("call, expected", [
    (lambda p: p.handle_missing("average", None), {"HANDLE_MISSING_TECHNIQUE": "average", "HANDLE_MISSING_CUSTOM_VALUE": None}),
    (lambda p: p.handle_missing("custom", "0", []),
     {"HANDLE_MISSING_TECHNIQUE": "custom", "HANDLE_MISSING_CUSTOM_VALUE": "0", "COLUMN_LIST": []}),
    (lambda p: p.sort_column(["a", "b"]), {"COLUMN_LIST": ["a", "b"], "ASCENDING_LIST": [True, True]}),
    (lambda p: p.sort_column(["a", "b"], [False, True]), {"COLUMN_LIST": ["a", "b"], "ASCENDING_LIST": [False, True]}),
    (lambda p: p.sort_column(["a", "b"], [False]), {"COLUMN_LIST": ["a", "b"], "ASCENDING_LIST": [True, True]}),
    (lambda p: p.sort_column([]), {"COLUMN_LIST": [], "ASCENDING_LIST": []}),
    (lambda p: p.time_sample("d", "s", "sum", "D"), {"TIME_SAMPLE_DATE_COL": "d", "TIME_SAMPLE_SUMMARY_COL": "s",
                                                     "TIME_SAMPLE_AGG_METHOD": "sum", "TIME_SAMPLE_FREQUENCY": "D"}),
    (lambda p: p.predict("u", "t", [], "n", None, 0, 0, ""),
     {"PREDICT_API_URL": "u", "PREDICT_API_TOKEN": "t", "NEW_COLUMN_NAME": "n", "COMPRESSION_ALGO": ""}),
    (lambda p: p.predict("u", "t", ["a"], model_id=7, batch_size=10, ground_truth_col="g"),
     {"PREDICT_API_URL": "u", "PREDICT_API_TOKEN": "t", "COLUMN_LIST": ["a"], "PREDICT_API_GROUND_TRUTH_COL": "g",
      "PREDICT_API_MODEL_ID": 7, "PREDICT_API_BATCH_SIZE": 10}),
    (lambda p: p.predict_with_offline_model([], "", 0, problem_type="x"),
     {"COLUMN_LIST": [], "NEW_COLUMN_NAME": "", "MODEL_FORECAST_HORIZON": 0, "MODEL_PROBLEM_TYPE": "x"}),
])
def test_parameter_maps_in_their_order(make_proc, sent, call, expected):
    call(make_proc())
    assert list(params(sent[0]).items()) == list(expected.items()) and sent[0].run_on_node is None


def test_offline_prediction_without_its_columns_fails_at_the_step(make_proc, sent):
    with pytest.raises(AssertionError):
        make_proc().predict_with_offline_model()
    assert sent == []


def test_sql_and_code_travel_as_base64(make_proc, sent):
    proc = make_proc()
    proc.run_custom_sql("SELECT 'Zürich' AS c", "t")
    assert base64.b64decode(params(sent[0])["CODE_BLOCK"]).decode() == "SELECT 'Zürich' AS c"

    def op(df):
        return df
    proc.run_custom_code(op)
    assert base64.b64decode(params(sent[1])["CODE_BLOCK"]).decode() == "    def op(df):\n        return df\n"


@pytest.mark.parametrize("value", [3, len, "text"])
def test_code_that_cannot_be_captured(make_proc, sent, value):
    with pytest.raises(AttributeError, match="^Could not capture custom code$") as info:
        make_proc().run_custom_code(value)
    assert info.value.__cause__ is not None and sent == []


def test_join_forms_and_refusals(make_proc, sent, tmp_path):
    proc = make_proc()
    conf = {"conn_type": "LOCAL_FILE", "file_path": "/r.csv"}
    path = tmp_path / "c.json"
    path.write_text(json.dumps(conf))
    proc.join(conf, "a", "b")
    proc.join(json.dumps(conf), "a", "b")
    proc.join(str(path), "a", "b", "right", "Inner", "_r", True)
    assert [params(s)["CONN_CONF"].file_path for s in sent] == ["/r.csv"] * 3
    assert list(params(sent[2]).values())[1:] == ["right", "a", "b", "Inner", "_r", True]
    from halvoracore.wire_base import ConnConf
    for bad, text in [({}, "Right conn_conf to join must be provided"), (None, "Right conn_conf to join must be provided"),
                      ("[1]", "Wrong conn_conf. Please provide a dict, json string or path to a json file"),
                      (ConnConf("S3"), "Wrong conn_conf. Please provide a dict, json string or path to a json file")]:
        with pytest.raises(ValueError, match=f"^{text}$"):
            proc.join(bad, "a", "b")


def test_predict_without_url_or_token_logs_and_sends_nothing(make_proc, sent, caplog, owner):
    class Region:
        asked = []

        def get_model_api_session_token(self, api_url, for_upload=False):
            self.asked.append((api_url, for_upload))
            return None
    owner.region = Region()
    proc = make_proc()
    caplog.set_level(logging.ERROR, "halvora.core.sdk")
    proc.predict("", api_token="t")
    proc.predict("http://m/p")
    assert sdk(caplog) == ["Please enter api_url.",
                               "No model API session token obtained, please try again or request a regular model API token"]
    assert Region.asked == [("http://m/p", False)] and sent == []


def test_snippet_search_and_refusals(make_proc, sent, tmp_path, monkeypatch):
    from halvoracore.process_api import Process

    monkeypatch.chdir(tmp_path)
    (tmp_path / "snippets").mkdir()
    (tmp_path / "snippets" / "clean.py").write_text("def clean(df, col: str = 'a'):\n    return df\n")
    proc = make_proc()
    proc.run_snippet("clean")
    assert params(sent[0])["SNIPPET_PARAMS"] == {} and params(sent[0])["SNIPPET_PATH"].endswith("snippets/clean.py")
    with pytest.raises(FileNotFoundError) as info:
        proc.run_snippet("clean.py")
    assert str(info.value) == ("Could not locate snippet 'clean.py'. Please make sure snippets/clean.py.py exists in "
                               "the same directory as where the snippet is run from.")
    assert isinstance(info.value.__context__, FileNotFoundError)
    with pytest.raises(TypeError):
        proc.run_snippet(3)
    assert Process.get_file_path_in_caller_stack(str(tmp_path)) == str(tmp_path)
    with pytest.raises(FileNotFoundError, match="/nope could not be located in any directory in the caller stack$"):
        Process.get_file_path_in_caller_stack("/nope")
    with pytest.raises(AssertionError, match="^No file name provided to find in caller stack$"):
        Process.get_file_path_in_caller_stack(None)


LOAD_WRONG = "Wrong connection. Please provide a dict, json string or path to a json file, or a ConnConf instance"


@pytest.mark.parametrize("value", [None, 3, "[1, 2]"])
def test_load_refuses_what_is_no_connection(make_proc, no_heartbeat, value):
    with pytest.raises(ValueError, match=f"^{LOAD_WRONG}$"):
        make_proc().load(value)
    assert no_heartbeat == []


def test_load_without_a_worker_refuses_first(monkeypatch, owner, api):
    from halvoracore.process_api import Process

    proc = Process(None, owner)
    with pytest.raises(ConnectionError, match=r"^load\(\) requires a Worker"):
        proc.load(3)
    with pytest.raises(ConnectionError, match=r"^save\(\) requires a Worker and no Worker defined.$"):
        proc.save(None)
    assert proc.worker_name == ""


def test_load_hands_a_connection_object_on_with_its_defaults(make_proc, monkeypatch, no_heartbeat):
    from halvoracore.process_api import Process
    from halvoracore.wire_base import ConnConf

    calls = []
    monkeypatch.setattr(Process, "_load_from_node", lambda self, **kw: calls.append(kw))
    proc = make_proc()
    conf = ConnConf("S3", sample_size_app=None, sheetdoc_name="", host="h")
    proc.load(conf)
    assert calls[0]["conn_conf"] is conf and (conf.sample_size_app, conf.sheetdoc_name) == (5, "S3 h")
    assert calls[0]["pool"] is False and calls[0]["node_eng_conf"].eng_type.value == "AUTO"
    kept = ConnConf("S3", sample_size_app=0, sheetdoc_name="mine")
    proc.load(kept)
    assert (kept.sample_size_app, kept.sheetdoc_name) == (0, "mine") and len(no_heartbeat) == 2


def test_a_fresh_connection_reads_its_sampling_fields_as_unset():
    from halvoracore.wire_base import (ConnConf, InMemoryConnConf, LocalFileConnConf, S3ConnConf,
                                       WorkerFileConnConf)

    fields = ("sample_size_app", "sheetdoc_name", "sampling_method", "sample_size")
    for conf in (ConnConf("S3", host="h"), S3ConnConf(), LocalFileConnConf(file_path="a.csv"),
                 WorkerFileConnConf(file_path="a.csv"), InMemoryConnConf()):
        assert [getattr(conf, name) for name in fields] == [None] * 4
        assert not set(vars(conf)) & set(fields)  # the wire form carries only what was set
    conf = LocalFileConnConf(file_path="a.hlv", sample_size=10)
    assert vars(conf)["sample_size"] == 10 and ConnConf.sample_size is None


def test_a_failed_load_raises_and_stays_dead(make_proc, worker, no_heartbeat, tmp_path):
    proc = make_proc()
    with pytest.raises(SystemError, match="^Couldn't load data. Error: "):
        proc.load({"conn_type": "WORKER_FILE", "file_path": str(tmp_path / "missing.csv")})
    assert proc.alive is False and no_heartbeat == []


@pytest.mark.parametrize("value, error, text", [
    (None, ValueError, "Please provide a connection to save"),
    ("[1]", ValueError, "Wrong connection. Please provide a dict, json string or path to a json file"),
])
def test_save_refusals(loaded, value, error, text):
    with pytest.raises(error, match=f"^{text}$"):
        loaded.save(value)


def test_save_sheetdoc_hands_on_a_local_file(loaded):
    saved = []
    loaded.sheetmgr.save_sheetdoc = lambda dest_conn_conf, include_data=True: saved.append(dest_conn_conf) or \
        OPResult(error=True, msg="disk full")
    assert loaded.save_sheetdoc("f") is None
    (conf,) = saved
    assert (type(conf).__name__, conf.file_path, conf.sampling_method, conf.sample_size) == \
        ("LocalFileConnConf", "f", "TOP", 1000)


def test_wait_times_out_after_a_busy_poll(loaded, worker, sleeps):
    worker.busy_polls = 5
    with pytest.raises(TimeoutError, match="^Timed out waiting for Worker to be free for 0 minutes. Please change "
                                           "timeout_min ot fix a potential issue$"):
        loaded.get_df_copy(timeout_min=0)
    assert worker.state_waits == [3.0] and sleeps == [3]
    assert not any('"GetDF"' in str(m) for m in worker.received)


def test_fetch_failures(loaded, worker):
    import pandas as pd

    from fakes.worker_wire import NO_BODY, frame, result_footer

    before = loaded.sheetmgr.sheetdoc.df
    worker.script.append([frame(NO_BODY, result_footer("error", "no data"))])
    with pytest.raises(AssertionError, match="^Could not receive df from Worker$"):
        loaded._get_df_from_node()
    assert loaded.sheetmgr.sheetdoc.df is before
    worker.script.append([frame("a\n1\n", result_footer("warning", "partial", OP_RESULT_DETAILS="d"))])
    with pytest.raises(SystemError, match="^Could not load dataframe from Worker. \npartial d$"):
        loaded._get_df_from_node()
    pd.testing.assert_frame_equal(loaded.sheetmgr.sheetdoc.df, pd.DataFrame({"a": [1]}))


class Scripted:
    """node_api_glbl answering from lists, for the model and kill paths."""

    def __init__(self, responses=(), op_results=(), kill=None):
        self.responses, self.op_results, self.kill, self.sent = list(responses), list(op_results), kill, []

    def get_response(self, request, node_socket=None, **kw):
        self.sent.append(request)
        return self.responses.pop(0)

    def get_op_result(self, request, node_socket=None, **kw):
        self.sent.append(request)
        return self.op_results.pop(0)

    def kill_process(self, node, process_id, kill_async=True, process_uuid=None):
        self.sent.append(("kill", process_id, kill_async))
        if isinstance(self.kill, Exception):
            raise self.kill
        return self.kill


@pytest.fixture
def scripted(monkeypatch):
    import halvoracore.node_api as module

    def use(**kw):
        api = Scripted(**kw)
        monkeypatch.setattr(module, "node_api_glbl", api, raising=False)
        return api
    return use


def build_reply(state="Running", ok=True, errors=None):
    from halvoracore.wire_messages import CreateModelResponse, ModelConfig

    result = OPResult(success=True) if ok else OPResult(error=True, msg="busy")
    return CreateModelResponse(op_result=result, model_conf=ModelConfig(state=state, errors=errors, score=None,
                                                                        model_dir="~/m"))


@pytest.mark.parametrize("config, text", [
    (None, "Please provide a model configuration"),
    ([1], "Wrong model config. Please provide a dict, json string or path to a json file"),
    ("[1]", "Wrong model config. Please provide a dict, json string or path to a json file"),
])
def test_build_model_refusals(make_proc, config, text):
    with pytest.raises(ValueError, match=f"^{text}$"):
        make_proc().build_model(config)


def test_build_model_retries_and_times_out(make_proc, scripted, monkeypatch):
    import threading
    import time

    now, me, real_time, real_sleep = [1000.0], threading.get_ident(), time.time, time.sleep
    monkeypatch.setattr("time.time", lambda: now[0] if threading.get_ident() == me else real_time())
    monkeypatch.setattr("time.sleep", lambda s: now.__setitem__(0, now[0] + s) if threading.get_ident() == me
                        else real_sleep(s))
    api = scripted(responses=[build_reply()] + [build_reply(ok=False)] * 3 + [build_reply()])
    proc = make_proc()
    with pytest.raises(TimeoutError) as info:
        proc.build_model({"name": "m"}, timeout_min=0)
    assert str(info.value).startswith("AI Model building did not finish in 1 minutes. Please do one or more")
    assert len(api.sent) == 5 and all(r.status_check for r in api.sent[1:])
    api.responses = [build_reply()] + [build_reply(ok=False)] * 4
    with pytest.raises(SystemError, match="^Could not build model.\nbusy$"):
        proc.build_model({"name": "m"})
    with pytest.raises(SystemError, match="^Cannot register model. The latest AI model build was not successful$"):
        proc.register_model()


def test_register_refusals_and_worker_failure(make_proc, scripted, caplog):
    proc = make_proc()
    with pytest.raises(SystemError, match="^Cannot register model. There is no previously built AI model$"):
        proc.register_model()
    api = scripted(responses=[build_reply("Completed", errors="bad fit")])
    caplog.set_level(logging.INFO, "halvora.core.sdk")
    proc.build_model({"name": "m"})
    assert "Error occurred while building full-fledged model:\nbad fit" in sdk(caplog)
    assert not any(m.startswith("Model score") for m in sdk(caplog))
    with pytest.raises(SystemError, match="^Cannot register model. The latest AI model build had errors$"):
        proc.register_model()
    proc._Process__create_model_response = build_reply("Completed")
    api.op_results = [OPResult(error=True, msg="no mlflow")]
    proc.register_model()
    assert sdk(caplog)[-1] == "Could not register AI model.\nno mlflow"
    from halvoracore.wire_base import EmptyResponse
    api.responses = [EmptyResponse(op_result=OPResult(error=True, msg="x"))]
    assert proc.find_model("") is None and api.sent[-1].filter_string_b64 == "" and api.sent[-1].max_results == 100


class Socket:
    process_id, os_pid = 12, 3456


@pytest.mark.parametrize("kill, level, text", [
    (OPResult(success=True), "INFO", "Killed worker process id: 12 (OS pid: 3456)"),
    (OPResult(error=True, msg="gone", details="d"), "WARNING", "Could not kill worker process id: 12. gone\nDetails: d"),
    (RuntimeError("lost"), "WARNING", "Could not kill worker process id: 12"),
])
def test_kill_outcomes_all_end_the_handle(make_proc, scripted, caplog, owner, kill, level, text):
    api = scripted(kill=kill)
    proc = make_proc()
    proc.sheetmgr.node_socket = Socket()
    proc.alive = True
    caplog.set_level(logging.INFO, "halvora.core.sdk")
    proc.kill(kill_async=True)
    last = [r for r in caplog.records if r.name == "halvora.core.sdk"][-1]
    assert (last.levelname, last.getMessage()) == (level, text)
    assert (last.exc_info is not None) == isinstance(kill, Exception)
    assert api.sent == [("kill", 12, True)] and proc.alive is False and owner.removed == [12]


def test_kill_with_missing_params(make_proc, caplog, owner):
    proc = make_proc()
    proc.alive = True
    proc.kill()
    assert sdk(caplog)[-1] == "Could not kill worker process id: -1. Have missing params" and owner.removed == [-1]


def test_kubernetes_identity(make_proc, node, owner):
    from halvoracore.process_api import Process

    proc = make_proc()
    assert proc.my_k8s_worker is node
    with pytest.raises(AssertionError, match="^Only Kubernetes regions are supported$"):
        proc.my_k8s_region
    proc.sheetmgr.node = None
    with pytest.raises(AssertionError, match=r"^SHEETDOC manager has no worker\?$"):
        proc.my_k8s_worker
    proc.sheetmgr.node = object()
    with pytest.raises(AssertionError, match="^Only Kubernetes Workers are supported$"):
        proc.my_k8s_region

    class Region:
        def get_model_api_session_token(self, api_url, for_upload=False):
            return f"token for {api_url} {for_upload}"
    owner.region = Region()
    assert proc.get_model_api_session_token("u") == "token for u False"
    assert Process.is_local_halvora_svc_active() is False
