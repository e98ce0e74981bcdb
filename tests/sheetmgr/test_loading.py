"""Loading data: local files, frames in memory, the worker, and the binding
to one worker process."""
import os
import re

import pytest

from halvoracore.core_types import OPResult
from halvoracore.sheetmgr import WorksheetManager
from halvoracore.steps import StepParam, StepType
from halvoracore.wire_base import ConnConf, InMemoryConnConf, LocalFileConnConf, WorkerFileConnConf


@pytest.mark.parametrize("conf, desc", [
    (WorkerFileConnConf(file_path="/home/ubuntu/a.csv"), "WORKER_FILE /home/ubuntu/a.csv"),
    (WorkerFileConnConf(file_path="/home/ubuntu/a.hlv"), "WORKER_FILE /home/ubuntu/a.hlv"),
    (None, "?"),
])
def test_worker_sources_need_a_node(manager, conf, desc):
    with pytest.raises(SystemError, match="^Need a Worker for connection: " + re.escape(desc) + "$"):
        manager.load(conf)
    assert manager.sheetdoc.activity_log_list == []


def test_local_csv_records_the_callers_configuration(manager, frame, tmp_path, texts):
    path = tmp_path / "a.part"
    frame.to_csv(path, index=False)
    conf = LocalFileConnConf(file_path=str(path))
    result = manager.load(conf)
    [step] = manager.sheetdoc.step_list
    assert step.step_type == StepType.LOAD and step.step_params[StepParam.CONN_CONF] is conf
    assert result.msg.startswith(step.get_friendly_name() + " completed in ") and result.msg.endswith(" seconds")
    assert texts(manager) == [("SUCCESSFUL", "SYS_LOG", result.msg)]
    assert manager.sheetdoc.df.equals(frame) and manager.node_socket is None
    assert manager.load(InMemoryConnConf(df=frame)).success and len(manager.sheetdoc.step_list) == 2


def test_home_is_expanded_once_at_the_front(manager, frame, session_home):
    os.makedirs(session_home / "d~x", exist_ok=True)
    frame.to_csv(session_home / "d~x" / "a.csv", index=False)
    conf = LocalFileConnConf(file_path="~/d~x/a.csv")
    assert manager.load(conf).success
    assert conf.file_path == f"{session_home}/d~x/a.csv"


@pytest.mark.parametrize("name", ["a.CSV", "missing.csv"])
def test_local_read_failures_become_results(manager, frame, tmp_path, name, texts):
    frame.to_csv(tmp_path / "a.CSV", index=False)
    result = manager.load(LocalFileConnConf(file_path=str(tmp_path / name)))
    assert result.error and result.msg.startswith("Error while loading file\n\n") and manager.sheetdoc.step_list == []
    assert texts(manager)[-1][0] == "ERROR" and texts(manager)[-1][2].startswith("Loading LOCAL_FILE")


def test_in_memory_none_frame_raises(manager):
    with pytest.raises(AssertionError, match="Dataframe to load = None"):
        manager.load(InMemoryConnConf(df=None))
    assert manager.sheetdoc.step_list == [] and manager.sheetdoc.activity_log_list == []


def test_worker_load_binds_once_and_reuses_the_socket(api, node, worker, frame):
    worker.files["/home/ubuntu/a.csv"] = (frame.to_csv(index=False).encode(), 0.0)
    m = WorksheetManager(node=node)
    conf = WorkerFileConnConf(file_path="/home/ubuntu/a.csv")
    assert m.load(conf, pool=False).success and m.load(conf).success
    assert api.created == [False] and m.df_meta["DF_WORKER_ROWS"] == 4
    assert m.sheetdoc.sampling_settings.total_rows == 4 and m.sheetdoc.sampling_settings.total_rows_is_estimated is False
    assert len(m.sheetdoc.step_list) == 2


def test_failed_worker_load_is_reported_and_records_no_step(api, node, texts):
    m = WorksheetManager(node=node)
    result = m.load(WorkerFileConnConf(file_path="/home/ubuntu/none.csv"))
    assert result.error and result.msg.startswith("Load had an issue. Message: Could not load:")
    assert m.sheetdoc.step_list == [] and texts(m)[-1][2].endswith(". " + result.msg)


@pytest.mark.parametrize("conf, entry", [
    (ConnConf("S3", file_path="s3://b/a.csv"), ""),
    (LocalFileConnConf(file_path="/data/a.hlv"), "?"),
])
def test_a_failure_without_a_message(node, texts, conf, entry):
    m = WorksheetManager(node=node)
    m._load_from_node = m.load_sheetdoc = lambda *args, **kwargs: OPResult(error=True)
    assert m.load(conf).error and m.sheetdoc.step_list == []
    assert texts(m) == [("ERROR", "SYS_LOG", entry)]


def test_no_worker_process(monkeypatch, node):
    from fakes.stand_ins import set_neighbour

    class NoProcess:
        calls = 0

        def create_process(self, node, pool=True):
            NoProcess.calls += 1
            return None, None, OPResult(error=True, msg="full")

    set_neighbour(monkeypatch, "halvoracore.node_api", "node_api_glbl", NoProcess())
    m = WorksheetManager(node=node)
    result = m.load(ConnConf("DATABASE", host="db"))
    assert result.msg == "Could not get new process from Worker. Message :  full"
    assert m.load(ConnConf("DATABASE", host="db")).error and NoProcess.calls == 2 and m.node_socket is None


class Socket:
    def __init__(self, ping):
        self.ping_last_result_sec = ping
        self.node = type("N", (), {"dns_address": "w.example", "instance_id": "i-1"})()


@pytest.mark.parametrize("ping, label", [
    (-1.0, None), (0.0, None), (0.0309, "30 milliseconds (very fast)"), (0.031, "31 milliseconds (fast)"),
    (0.1, "100 milliseconds (medium)"), (0.3, "300 milliseconds (slow)"), (0.301, "301 milliseconds (very slow)"),
])
def test_latency_entry(manager, ping, label, texts):
    manager._append_latency_activity_log(Socket(ping))
    if label is None:
        assert texts(manager) == []
        return
    [(_, _, entry)] = texts(manager)
    assert entry.startswith("Created a dedicated Worker for this data tab in ")
    assert entry.endswith(" seconds.\nDNS: w.example Instance id: i-1\nTested network connection quality, API "
                          f"latency is {label}.")


def test_bound_manager_asks_for_nothing(manager):
    manager.node_socket = "bound"
    assert manager._create_node_socket_if_needed() is None and manager.sheetdoc.activity_log_list == []
