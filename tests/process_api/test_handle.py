"""The handle itself: its method table, listing forms, properties and the
recorded steps."""
import inspect
import logging

import pytest

from fakes.worker_wire import NO_BODY, frame, result_footer

from tests.process_api.conftest import sdk


def test_method_table():
    from halvoracore.process_api import Process

    own = [n for n in Process.__dict__ if not n.startswith("__") or n in (
        "__init__", "__enter__", "__exit__", "__del__", "__str__", "__repr__")]
    own = [n for n in own if n not in ("__module__", "__qualname__", "__doc__", "__dict__", "__weakref__")]
    assert own[:8] == ["logger", "__init__", "__enter__", "__exit__", "__del__", "get_csv_header", "__str__", "__repr__"]
    assert own[-3:] == ["kill", "_start_heartbeat", "_heartbeat"] and len(own) == 65
    statics = [n for n in own if isinstance(Process.__dict__[n], staticmethod)]
    props = [n for n in own if isinstance(Process.__dict__[n], property)]
    assert statics == ["get_eng", "is_local_halvora_svc_active", "get_file_path_in_caller_stack",
                       "_get_custom_function_code"]
    assert props == ["proc_id", "os_pid", "conn_conf", "conn_info", "worker_name", "my_k8s_worker", "my_k8s_region"]
    assert str(inspect.signature(Process._refresh_node_sheetdoc_state)) == "(self, wait_for_free_sec: 'float' = 600.0)"
    assert str(inspect.signature(Process.run_snippet)) == "(self, snippet_name: 'str', **kwargs)"
    assert Process.load.__doc__.splitlines()[0] == "Loads data into the process"
    assert "first 1000 rows" in Process.save_sheetdoc.__doc__ and 'sampling_method="ALL"' in Process.save_sheetdoc.__doc__
    assert Process.logger.name == "halvora.core.sdk"


def test_a_new_handle_lists_as_not_loaded(make_proc, caplog):
    proc = make_proc()
    assert vars(proc).keys() >= {"worker", "sheetmgr", "async_op_issue_list", "alive", "_heart_beat_failure_count",
                                 "_Process__create_model_response"}
    assert str(proc) == "-1,-1,False,,wn-local"
    assert repr(proc) == "proc_id: -1\nos_pid: -1\nalive: False\nconn_info: \nworker_name: wn-local"
    caplog.set_level(logging.INFO, "halvora.core.sdk")
    with pytest.raises(KeyError):
        with proc:
            raise KeyError("inside")
    assert sdk(caplog) == ["Process is already dead"] and proc.worker.removed == []


class Socket:
    def __init__(self, process_id, os_pid):
        self.process_id, self.os_pid = process_id, os_pid


@pytest.mark.parametrize("socket, proc_id, os_pid", [
    (Socket(0, 77), -1, 77), (Socket(None, 5), -1, 5), (Socket(3, None), 3, None)])
def test_ids_from_the_socket(make_proc, socket, proc_id, os_pid):
    proc = make_proc()
    proc.sheetmgr.node_socket = socket
    assert (proc.proc_id, proc.os_pid) == (proc_id, os_pid)


@pytest.mark.parametrize("desc, row, lines", [
    ("a\nb\rc", "4,9,True,a b c,wn-local", 5),
    ("x, y", "4,9,True,x, y,wn-local", 1),
])
def test_listing_of_odd_descriptions(make_proc, monkeypatch, caplog, desc, row, lines):
    from halvoracore.process_api import Process

    proc = make_proc()
    proc.sheetmgr.node_socket = Socket(4, 9)
    proc.alive = True
    monkeypatch.setattr(Process, "conn_info", property(lambda self: desc))
    assert str(proc) == row
    assert len(repr(proc).split("\n")) == lines
    assert (lines == 1) == any("do not match" in m for m in sdk(caplog))
    proc.alive = False


def fail(msg, details):
    footer = result_footer("error", msg) if msg is not None else {"OP_RESULT": "error"}
    if details is not None:
        footer["OP_RESULT_DETAILS"] = details
    return [frame(NO_BODY, footer)]


@pytest.mark.parametrize("msg, details, text", [
    (None, None, "Error occurred while running step: "),
    (None, "", "Error occurred while running step: "),
    ("m", "d", "Error occurred while running step: m\nd"),
])
def test_a_refused_step_raises_and_is_not_recorded(loaded, worker, msg, details, text):
    entries = len(loaded.sheetmgr.sheetdoc.activity_log_list)
    worker.script.append(fail(msg, details))
    with pytest.raises(SystemError) as info:
        loaded.rename_column("city", "town")
    assert str(info.value) == text
    assert len(loaded.sheetmgr.sheetdoc.step_list) == 1
    assert len(loaded.sheetmgr.sheetdoc.activity_log_list) == entries


def test_a_step_run_without_recording(loaded):
    from halvoracore.steps import Step, StepParam, StepType

    step = Step(StepType.RENAME_COLUMN, {StepParam.FROM_COLUMN_NAME: "city", StepParam.TO_COLUMN_NAME: "town"})
    assert loaded.run_step(step, record_step=False) is None
    assert len(loaded.sheetmgr.sheetdoc.step_list) == 1
    assert loaded.sheetmgr.sheetdoc.activity_log_list[-1].activity_text == step.get_friendly_name()


@pytest.fixture
def five(loaded):
    for n in range(4):
        loaded.rename_column(f"c{n}" if n else "city", f"c{n + 1}")
    return loaded


def names(proc):
    return [s.step_params.get("TO_COLUMN_NAME", "load") for s in proc.sheetmgr.sheetdoc.step_list]


@pytest.mark.parametrize("numbers, kept", [
    ((2, 4), ["load", "c2", "c4"]), ((4, 2), ["load", "c2", "c4"]), ((2, 2), ["load", "c2", "c3", "c4"]),
    ((2.0,), ["load", "c2", "c3", "c4"]), ((), ["load", "c1", "c2", "c3", "c4"]),
])
def test_delete_recorded_steps(five, numbers, kept):
    before = five.sheetmgr.sheetdoc.step_list
    five.delete_recorded_steps(*numbers)
    assert names(five) == kept and five.sheetmgr.sheetdoc.step_list is not before


@pytest.mark.parametrize("numbers, error", [
    ((0,), AttributeError), ((6,), AttributeError), (("2",), AttributeError), ((2.5,), AttributeError),
    ((None,), TypeError), (("x",), ValueError)])
def test_delete_refusals_keep_every_step(five, numbers, error):
    with pytest.raises(error) as info:
        five.delete_recorded_steps(*numbers)
    if error is AttributeError:
        assert str(info.value) == "Step number needs to be between 1 and 5"
    assert len(five.sheetmgr.sheetdoc.step_list) == 5


def test_delete_stops_testing_once_every_step_matched(loaded):
    loaded.rename_column("city", "c1")
    loaded.delete_recorded_steps(1, 2, 9)
    assert loaded.sheetmgr.sheetdoc.step_list == []
    loaded.delete_recorded_steps(7)


def test_show_reset_and_run_again(five, worker, capsys):
    five.show_recorded_steps()
    lines = capsys.readouterr().out.splitlines()
    assert [line[:3] for line in lines] == ["1) ", "2) ", "3) ", "4) ", "5) "]
    assert lines[1] == "2) " + five.sheetmgr.sheetdoc.step_list[1].get_friendly_name()
    worker.received.clear()
    worker.script.extend([[frame(NO_BODY, result_footer())]] * 5)
    five.run_recorded_steps()
    assert len(worker.received) == 5 and len(five.sheetmgr.sheetdoc.step_list) == 5
    five.reset_recorded_steps()
    five.show_recorded_steps()
    assert capsys.readouterr().out == "" and five.conn_conf is None


def test_get_eng():
    import pandas as pd

    from halvoracore.core_types import HLVEng
    from halvoracore.process_api import Process

    assert Process.get_eng(pd.DataFrame()) is HLVEng.PANDAS


def test_activity_log_and_levels(loaded, caplog):
    from halvoracore.sheetdoc import ActivityLog, ActivityState

    log = loaded.sheetmgr.sheetdoc.activity_log_list
    log[:] = [ActivityLog(activity_text="a\\nb"), ActivityLog(activity_state=ActivityState.IN_PROGRESS, activity_text="p"),
              ActivityLog(activity_state=ActivityState.ERROR, activity_text="e"),
              ActivityLog(activity_state=ActivityState.WARNING, activity_text="w")]
    assert "a\nb" in loaded.get_sheetdoc_activity_log()
    caplog.set_level(logging.INFO, "halvora.core.sdk")
    loaded.show_logs()
    levels = [(r.levelname, r.getMessage().split(" (")[0]) for r in caplog.records
              if r.name == "halvora.core.sdk"]
    assert levels == [("INFO", "Displaying worker activity"), ("INFO", "a\\nb"),
                      ("ERROR", "Still in progress: p"), ("ERROR", "e"), ("WARNING", "w")]
