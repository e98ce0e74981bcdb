"""The worker handle: views, termination, loading, processes, transfers, tasks, notebook and editor."""
import os
import time

import pytest

from halvoracore.cloud_model import NodeState
from halvoracore.core_types import CoreDef
from halvoracore.port_tunnel import TCPTunnel
from halvoracore.wire_base import LocalFileConnConf, WorkerFileConnConf
from halvoracore.wire_messages import CheckTaskStateRequest, CheckTaskStateResponse, RunTaskRequest, TaskState
from halvoracore.worker_pool import Worker
from tests.fakes.regions_neighbours import failed, ok
from tests.fakes.stand_ins import for_this_thread
from tests.worker_pool.conftest import K8S_REGION, node

TERMINATED = "This worker is terminated. Please create a new worker."


def test_handle_without_node(region):
    worker = Worker(region)
    assert str(worker) == ",".join(["None"] * 7)
    assert repr(worker).splitlines()[0] == "name: None" and len(repr(worker).splitlines()) == 7
    with pytest.raises(AssertionError, match="^No Node$"):
        worker.terminating


def test_views_of_the_node(worker, halvora_caplog):
    assert str(worker) == "Worker-5,large,16.0,4.0,0.0,i-5,Running"
    assert (worker.instance_id, worker.type, worker.status) == ("i-5", "large", "Running")
    worker.assign_node(node(name="a,b"))
    assert repr(worker) == str(worker)
    assert "Header items do not match string items for Worker" in halvora_caplog.text
    with pytest.raises(AttributeError):
        worker.name = "x"


def test_termination(worker, region, neighbours, halvora_caplog):
    halvora_caplog.set_level("INFO", logger="halvora.core.sdk")
    worker.terminate()
    (_, kw), = neighbours.node_api.named("terminate_node")
    assert kw == {"region": worker._node.region, "auth": None, "instance_id": "i-5", "stop_reason": "sdk_requested"}
    assert region.removed == ["Worker-5"] and worker.terminating and worker.status == "Running"
    worker.terminate()
    assert len(neighbours.node_api.named("terminate_node")) == 1
    assert halvora_caplog.messages == ["Terminating Worker-5.", "Worker-5 is terminated.", "Already terminated Worker-5."]


def test_refused_termination_leaves_the_worker(worker, region, neighbours, halvora_caplog):
    neighbours.node_api.terminate_result = failed("Could not terminate Worker.", "403")
    worker.terminate()
    assert not worker.terminating and region.removed == []
    assert "Could not terminate Worker-5: Could not terminate Worker.\nDetails: 403" in halvora_caplog.messages
    neighbours.node_api.terminate_result = ConnectionError("down")
    with pytest.raises(ConnectionError):
        worker.terminate()
    assert not worker.terminating


def test_shutting_down_node_and_context_manager(region, neighbours):
    with pytest.raises(KeyError):
        with Worker(region) as handle:
            handle.assign_node(node(state="TERMINATING"))
            assert handle._node.state == NodeState.SHUTTING_DOWN
            raise KeyError("body")
    assert neighbours.node_api.named("terminate_node") == []


def test_local_worker(region, neighbours, monkeypatch):
    from halvoracore.run_context import run_context_glbl

    monkeypatch.setattr(type(run_context_glbl), "is_worker", property(lambda self: True))
    monkeypatch.setenv("K8S_WORKER_NODE_INSTANCE_ID", "i-local")
    local = Worker.local_worker_factory(k8s_region=K8S_REGION, region=region)
    local._node.name = "local"
    local.terminate()
    assert local.terminating and neighbours.node_api.named("terminate_node") == [] and region.removed == []
    with pytest.raises(ConnectionError, match=TERMINATED):
        local.load({"a": 1})


def test_load_and_processes(worker, neighbours, halvora_caplog):
    halvora_caplog.set_level("INFO", logger="halvora.core.sdk")
    from tests.fakes.regions_neighbours import Process
    first, second, third = worker.load({"a": 1}), worker.load("conf.json", "SPARK"), worker.load({})
    assert first.loaded == ({"a": 1}, "AUTO") and second.loaded == ("conf.json", "SPARK")
    listed = worker.proc_list
    listed.append("x")
    assert worker.proc_list == [first, second, third]
    Process.fail_load = RuntimeError("bad connection")
    with pytest.raises(RuntimeError):
        worker.load({})
    worker.kill_proc(second.proc_id)
    worker.kill_proc(42)
    assert worker.proc_list == [first, third] and "Could not locate process id: 42" in halvora_caplog.messages
    third.alive = False
    worker.kill_all_procs()
    assert worker.proc_list == [third] and third.kills == 1
    assert "Killed all processes" in halvora_caplog.messages
    worker.remove_proc_from_cache(third.proc_id)
    worker.kill_all_procs()
    assert "No process found" in halvora_caplog.messages
    worker.terminate()
    for refused in (lambda: worker.kill_proc(1), worker.kill_all_procs):
        with pytest.raises(ConnectionError, match=TERMINATED):
            refused()


@pytest.fixture
def files(tmp_path):
    (tmp_path / "code").mkdir()
    (tmp_path / "code" / "job.py").write_text("x")
    (tmp_path / "code" / ".env").write_text("x")
    (tmp_path / "code" / ".sub").mkdir()
    (tmp_path / "code" / ".sub" / "kept.txt").write_text("x")
    return tmp_path


def test_upload_of_a_folder(worker, neighbours, files):
    neighbours.transfers.target_paths = ["/home/ubuntu/halvora/upload/code/job.py"]
    folder = worker.upload_files(str(files / "code"))
    assert folder == "/home/ubuntu/halvora/upload/code"
    (definition,) = neighbours.transfers.defs
    assert type(definition.source_conn_conf) is LocalFileConnConf and type(definition.target_conn_conf) is WorkerFileConnConf
    assert (definition.source_node, definition.target_node) == (None, worker._node)
    assert sorted(definition.source_path_list) == sorted([str(files / "code" / ".sub" / "kept.txt"),
                                                          str(files / "code" / "job.py")])
    assert (definition.target_dir_path, definition.source_path_to_cut, definition.skip_unmodified_files) == (
        CoreDef.UPLOAD_FOLDER_IN_NODE, str(files), False)


@pytest.mark.parametrize("source, paths, cut", [
    ("a.py, b.py", ["a.py", " b.py"], ""),
    ("/d/a.py,", ["/d/a.py", ""], "/d"),
])
def test_upload_of_a_list(worker, neighbours, source, paths, cut):
    neighbours.transfers.target_paths = ["/t/a.py"]
    worker.upload_files(source, "/t")
    assert (neighbours.transfers.defs[0].source_path_list, neighbours.transfers.defs[0].source_path_to_cut) == (paths, cut)


def test_upload_failures(worker, neighbours, files):
    with pytest.raises(AssertionError, match="^Source path list is empty. No files to upload.$"):
        worker.upload_files(str(files / "missing"))
    neighbours.transfers.ready_result = failed("no socket", "refused")
    with pytest.raises(RuntimeError, match="^Error occurred while upload. op_result: no socket\nDetails: refused$"):
        worker.upload_files(str(files / "code" / "job.py"))
    neighbours.transfers.ready_result = ok()
    with pytest.raises(RuntimeError, match="^Error occurred while upload. op_result: Transfer finished"):
        worker.upload_files(str(files / "code" / "job.py"))
    worker.terminate()
    with pytest.raises(ConnectionError, match=TERMINATED):
        worker.upload_files(str(files / "code" / "job.py"))


def test_download(worker, neighbours):
    worker.download_files("/w/out/a.csv,/w/out/b.csv", "/local")
    (definition,) = neighbours.transfers.defs
    assert (definition.source_node, definition.target_node, definition.source_path_to_cut) == (worker._node, None, "/w/out")
    assert type(definition.source_conn_conf) is WorkerFileConnConf
    for result, place in [("transfer_result", "Transfer stopped"), ("ready_result", "not ready")]:
        setattr(neighbours.transfers, result, failed(place))
        with pytest.raises(RuntimeError, match="^Error occurred while download. op_result: " + place):
            worker.download_files("/w/out/a.csv", "/local")
    with pytest.raises(TypeError):
        worker.download_files("/w/out/a.csv")


def test_transfers_end_the_processes_they_open(region, tmp_path, monkeypatch):
    """Against the loopback worker's node service, through the real transfer manager and worker API."""
    import threading

    from fakes.worker_service import FakeWorker
    from halvoracore.cloud_model import CloudNode, CloudRegion
    from halvoracore.wire_protocol import SysCmd

    fake = FakeWorker.node_service()
    monkeypatch.setattr(SysCmd, "INTERNAL_PORT_RANGE_BEGIN", fake.base_port)
    local = CloudRegion("local", "container", "Local container", "local")
    handle = Worker(region)
    handle.assign_node(CloudNode(local, "i-1", None, "u-1", "w-1", "127.0.0.1", port=fake.base_port))
    fake.files["/w/a.csv"] = (b"a", 1.0)
    (tmp_path / "up.csv").write_bytes(b"u")
    killed = []
    monkeypatch.setattr(threading, "excepthook", killed.append)

    def settled(transfer, *args):
        try:
            transfer(*args)
        finally:
            for thread in threading.enumerate():
                if thread.name.endswith(("(_kill_process_sync)", "(_add_to_process_pool_async)")):
                    thread.join(10)

    def both():
        settled(handle.download_files, "/w/a.csv", str(tmp_path / "dl"))
        with pytest.raises(RuntimeError):
            settled(handle.download_files, "/w/missing.csv", str(tmp_path / "dl"))
        settled(handle.upload_files, str(tmp_path / "up.csv"), "/w/in/")

    try:
        both()
        alive = len(fake.processes)
        for _ in range(5):
            both()
        assert len(fake.processes) == alive and killed == []
        assert (tmp_path / "dl" / "a.csv").read_bytes() == b"a" and fake.files["/w/in/up.csv"][0] == b"u"
    finally:
        fake.close()


def test_all_files_skips_hidden_names(files):
    found = Worker._get_all_files(str(files / "code"))
    assert sorted(os.path.relpath(p, files) for p in found) == [os.path.join("code", ".sub", "kept.txt"),
                                                               os.path.join("code", "job.py")]
    assert Worker._get_all_files(str(files / "none")) == []


@pytest.fixture
def sleeps(monkeypatch):
    recorded = []
    monkeypatch.setattr("time.sleep", for_this_thread(recorded.append, time.sleep))
    return recorded


def state(value, result=None):
    return CheckTaskStateResponse(op_result=result or ok(), task_state=value)


def test_task_run_and_poll(worker, neighbours, sleeps):
    api = neighbours.node_api
    api.op_results = [ok(), ok()]
    first, second = worker.run_task("/w/job.py"), worker.run_task("/w/job.py")
    (_, request, socket), _ = api.named("get_op_result")
    assert type(request) is RunTaskRequest and (request.task_uuid, request.task_file_path) == (first, "/w/job.py")
    assert first != second and len(first) == 36 and socket is api.sockets[0]
    api.responses = [state(TaskState.RUNNING)] * 3 + [state(TaskState.SUCCESS)]
    assert worker.check_task(first) is True
    assert sleeps == [3, 3, 3, 3]
    requests = [c[1] for c in api.named("get_response")]
    assert all(type(r) is CheckTaskStateRequest and r.task_uuid == first for r in requests)
    (_, _, pid, kill_async), = api.named("kill_process")
    assert (pid, kill_async) == (api.sockets[-1].process_id, True)


@pytest.mark.parametrize("reply, outcome", [
    (state(TaskState.ERROR), False),
    (state(TaskState.UNKNOWN), "Task with uuid: u-1 not found"),
    (state(TaskState.SUCCESS, failed("lost")), "Check Task State Failed. msgs: lost"),
    (state(None), "Task with uuid: u-1 state is unknown : None"),
])
def test_task_poll_outcomes_kill_the_poller(worker, neighbours, sleeps, reply, outcome):
    neighbours.node_api.responses = [reply]
    if outcome is False:
        assert worker.check_task("u-1") is False
    else:
        with pytest.raises(RuntimeError, match=outcome):
            worker.check_task("u-1")
    assert len(neighbours.node_api.named("kill_process")) == 1


def test_task_refusals(worker, neighbours, sleeps):
    neighbours.node_api.op_results = [failed("no such file")]
    with pytest.raises(RuntimeError, match="^Run Task Failed. msgs: no such file$"):
        worker.run_task("/w/x.py")
    neighbours.node_api.process_result = failed("worker busy")
    with pytest.raises(ConnectionError, match="^worker busy$"):
        worker.check_task("u-1")
    assert neighbours.node_api.named("kill_process") == []
    worker.terminate()
    with pytest.raises(ConnectionError, match=TERMINATED):
        worker.run_task("/w/x.py")


@pytest.fixture
def browser(neighbours):
    return neighbours.opened


def test_notebook_address_carries_the_token(worker, neighbours, browser, halvora_caplog):
    halvora_caplog.set_level("DEBUG")
    address = worker.open_notebook(False)
    assert address == "https://wn.example.com/wn/i-1/lab/?token=svc-token-123" and browser == [address]
    (manager,) = neighbours.tunnels.managers
    assert manager.dark_mode is False and manager.started == [("jupyter_lab", worker._node, False, True)]
    assert worker.open_notebook(get_url_only=True) == address and len(browser) == 1
    assert "svc-token-123" not in halvora_caplog.text and "Preparing notebook server on Worker-5." in halvora_caplog.messages


def test_vscode_gives_address_and_password(worker, neighbours, browser):
    assert worker.open_vscode() == ("https://vscode-wn-i-1.example.com/", "svc-token-123")
    assert browser == ["https://vscode-wn-i-1.example.com/"]


def test_notebook_address_of_the_real_service_addresses(worker, neighbours, browser, monkeypatch):
    monkeypatch.setattr("halvoracore.port_tunnel.TCPTunnel", TCPTunnel)
    address = worker.open_notebook(get_url_only=True)
    assert address.startswith("https://console.example.com/wn/i-5/") and address.endswith("?token=svc-token-123")
    assert browser == []


@pytest.mark.parametrize("options", [None, {}, {"password": "x"}])
def test_missing_service_token(worker, neighbours, browser, options):
    neighbours.tunnels.options = options
    with pytest.raises(SystemError, match="^Could not receive a token for Notebook$"):
        worker.open_notebook()
    with pytest.raises(SystemError, match="^Could not receive a token for VS Code$"):
        worker.open_vscode()
    assert browser == []


def test_address_checks(worker, neighbours, browser):
    neighbours.tunnels.address["jupyter_lab"] = "https://wn.example.com/lab/"
    with pytest.raises(AssertionError, match="^No token found in generated notebook url$"):
        worker.open_notebook()
    neighbours.tunnels.address["jupyter_lab"] = "file:///etc/passwd?token={token}"
    with pytest.raises(ValueError, match="http and https"):
        worker.open_notebook()
    neighbours.tunnels.address["jupyter_lab"] = "https://wn/{0}{token}{x}?token={token}"
    assert worker.open_notebook(get_url_only=True) == "https://wn/{0}svc-token-123{x}?token=svc-token-123"
    assert browser == []
    worker.terminate()
    with pytest.raises(ConnectionError, match=TERMINATED):
        worker.open_vscode()


MODULE_NAMES = ["os", "time", "uuid", "List", "TYPE_CHECKING", "run_context_glbl", "Process", "LocalFileConnConf",
                "WorkerFileConnConf", "ConnConf", "RunTaskRequest", "CheckTaskStateRequest", "CheckTaskStateResponse",
                "TaskState", "node_api_glbl", "LocalCloudNode", "CloudNode", "K8sRegion", "NodeState", "get_logger",
                "Log", "CoreDef", "FileTransferManager", "FileTransferDef", "HlvList", "WebSocketClient"]


@pytest.mark.parametrize("first", ["halvoracore.worker_pool", "halvoracore.region_hub"])
def test_module_names_are_bound_at_load_in_order(python_child, first):
    code = f"""
import importlib
importlib.import_module({first!r})
from halvoracore import node_api, process_api, transfer_planner, worker_pool as m
names = {MODULE_NAMES!r}
assert [n for n in vars(m) if n in names] == names, list(vars(m))
assert "__getattr__" not in vars(m)
assert m.Process is process_api.Process and m.node_api_glbl is node_api.node_api_glbl
assert (m.FileTransferManager, m.FileTransferDef) == (transfer_planner.FileTransferManager,
                                                      transfer_planner.FileTransferDef)
"""
    python_child(code)


def test_module_surface(neighbours):
    import halvoracore.worker_pool as module

    for name in ("Worker", "WorkerSize", "WorkerImage", "CoreDef", "HlvList", "TaskState"):
        assert hasattr(module, name)
    for name in ("Region", "CloudInstanceTypeDef", "InstanceTemplate", "logger"):
        assert not hasattr(module, name)
    assert Worker.__init__.__annotations__ == {"region": "'Region'"}
    assert set(Worker.load.__annotations__) == {"conn_conf", "return"}
    assert "return" not in Worker.download_files.__annotations__
