"""Worker processes: creation on process 0, the pool and its refill thread,
kills of one and of many, against the loopback worker."""
import logging
import threading

import pytest

import halvoracore.wire_messages as wire
from halvoracore.wire_base import HLVResponse


def core_lines(caplog):
    return [r.getMessage() for r in caplog.records if r.name == "halvora.core"]


@pytest.fixture
def log(halvora_caplog):
    halvora_caplog.set_level(logging.DEBUG, logger="halvora.core")
    return halvora_caplog


def test_fresh_then_pooled(api, worker, node, cloud, settle, log):
    socket, process_id, result = api.create_process(node)
    assert result.success and socket.process_id == process_id and socket.node is node
    assert socket.webs is None and socket.os_pid == 20000 + process_id
    assert "Client is returning process: %d (fresh)" % process_id in core_lines(log)
    settle()
    pooled = cloud.node_socket_pool[0]
    assert node.process_id_list == [process_id, pooled.process_id]

    again, again_id, result = api.create_process(node)
    assert again is pooled and again_id == pooled.process_id and result.success
    assert "Client is returning process: %d (from client pool)" % again_id in core_lines(log)
    settle()
    refill = cloud.node_socket_pool[0].process_id
    assert node.process_id_list == [process_id, again_id, refill]
    assert [p for p, _ in worker.requests_named("CreateProcess")] == [0, 0, 0]


def test_without_pool_neither_takes_nor_refills(api, worker, node, cloud, settle):
    cloud.node_socket_pool.append(api.api_get_node_socket(node, 99))
    socket, process_id, result = api.create_process(node, pool=False)
    settle()
    assert result.success and process_id != 99
    assert [s.process_id for s in cloud.node_socket_pool] == [99]
    assert len(worker.requests_named("CreateProcess")) == 1


def test_refused_creation_still_refills(api, worker, node, cloud, settle, log):
    worker.refuse("CreateProcess", "worker full")
    answer = api.create_process(node)
    assert answer[:2] == (None, None) and answer[2].msg == "worker full"
    settle()
    assert node.process_id_list == [] and cloud.node_socket_pool == []
    lines = core_lines(log)
    assert "Client is returning process: None (fresh)" in lines
    assert "Could not create process for process pool. worker full\nNone" in lines


def test_os_pid_absent_from_reply_model(api, worker, node, monkeypatch):
    class BareResponse(HLVResponse):
        process_id: int = None

    monkeypatch.setattr(wire, "CreateProcessResponse", BareResponse)
    socket, process_id, _ = api.create_process(node, pool=False)
    assert socket.os_pid == -1 and process_id == socket.process_id


def test_creation_error_raises_before_refill(api, node, monkeypatch, log):
    def broken(*args, **kwargs):
        raise ValueError("no address")

    monkeypatch.setattr(api, "api_get_node_socket", broken)
    with pytest.raises(SystemError, match="^Could not create Node worker$") as raised:
        api.create_process(node)
    assert isinstance(raised.value.__cause__, ValueError)
    assert not any(t.name.endswith("(_add_to_process_pool_async)") for t in threading.enumerate())
    assert not any(line.startswith("Client is returning") for line in core_lines(log))


def test_pool_lock_timeout_reaches_caller(api, worker, node, cloud):
    cloud.lock_timeout = 0.05
    with cloud.node_socket_pool_lock:
        with pytest.raises(TimeoutError):
            api.create_process(node)
    assert worker.requests == []


def test_refill_whose_insert_times_out_kills_its_process(api, worker, node, cloud, log):
    cloud.lock_timeout = 0.05
    with cloud.node_socket_pool_lock:
        api._add_to_process_pool_async(node)
    (made, request), = worker.requests_named("KillProcess")
    assert made == request["process_id"] and worker.ended == [made]
    assert node.process_id_list == [] and cloud.node_socket_pool == []
    failure = [r for r in log.records if r.getMessage() == "Could not create process"]
    assert failure and failure[0].exc_info[0] is TimeoutError


@pytest.fixture
def made(api, node):
    """A process made without the pool, so no refill runs alongside."""
    return api.create_process(node, pool=False)[1]


@pytest.mark.parametrize("kill_async", [True, False])
def test_kill_process_goes_to_the_process_itself(api, worker, node, cloud, settle, made, kill_async):
    result = api.kill_process(node, made, kill_async=kill_async, process_uuid="p-uuid")
    assert result.success
    settle()
    (target, request), = worker.requests_named("KillProcess")
    assert (target, request["process_id"], request["process_uuid"]) == (made, made, "p-uuid")
    assert node.process_id_list == [] and worker.ended == [made]
    assert cloud.find_node_by_instance_id("i-1", node.region).process_id_list == []


def test_background_kill_answers_before_the_worker(api, worker, node, settle, made):
    worker.delay("KillProcess", 0.3)
    assert api.kill_process(node, made).success
    assert node.process_id_list == [made]
    settle()
    assert node.process_id_list == [] and worker.requests_named("KillProcess")[0][1]["process_uuid"] is None


def test_refused_kill_keeps_the_id(api, worker, node, cloud, made):
    worker.refuse("KillProcess", "busy")
    result = api.kill_process(node, made, kill_async=False)
    assert (result.error, result.msg) == (True, "busy")
    assert node.process_id_list == [made] and cloud.lists == {}


def test_kill_of_unlisted_id_stores_nothing_and_twice_listed_loses_one(api, worker, node, cloud, made):
    node.process_id_list = []
    assert api.kill_process(node, made, kill_async=False).success and cloud.lists == {}
    again = api.create_process(node, pool=False)[1]
    node.process_id_list = [again, 5, again]
    assert api.kill_process(node, again, kill_async=False).success
    assert node.process_id_list == [5, again]


def test_kill_processes_on_process_zero(api, worker, node, cloud, settle):
    ids = [api.create_process(node, pool=False)[1] for _ in range(2)]
    assert api.kill_processes(node, node.process_id_list, kill_async=False).success
    assert node.process_id_list == [] and sorted(worker.ended) == sorted(ids)
    (target, request), = worker.requests_named("KillProcesses")
    assert (target, request["process_id_list"]) == (0, ids)
    assert api.kill_processes(node, []).success
    settle()
    assert worker.requests_named("KillProcesses")[1][1]["process_id_list"] == []
    assert cloud.find_node_by_instance_id("i-1", node.region) is not None


@pytest.mark.parametrize("listed, killed, left", [
    ([4, 5, 3], None, []),
    ([3, 3, 4], None, []),
    ([4, 3, 5, 3], [3, 9], [4, 5, 3]),
    ([4, 3, 5, 3], (3, 9), [4, 5, 3]),
])
def test_kill_processes_walks_a_copy_of_the_ids(api, worker, node, cloud, monkeypatch, listed, killed, left):
    stored = []
    real = cloud.set_node
    monkeypatch.setattr(cloud, "set_node", lambda n: stored.append(list(n.process_id_list)) or real(n))
    node.process_id_list = listed
    ids = node.process_id_list if killed is None else killed  # None: the node's own list
    assert api.kill_processes(node, ids, kill_async=False).success
    assert node.process_id_list == left and stored == [left]


def test_refused_kill_processes_stores_nothing(api, worker, node, cloud, made):
    worker.refuse("KillProcesses")
    assert api.kill_processes(node, [made], kill_async=False).error
    assert node.process_id_list == [made] and cloud.lists == {}


def test_background_threads_are_daemons(api, node, monkeypatch):
    seen = []
    done = threading.Event()

    def record(*args):
        seen.append(threading.current_thread().daemon)
        done.set()

    for name in ("_kill_process_sync", "_kill_processes_sync", "_add_to_process_pool_async"):
        monkeypatch.setattr(api, name, record)
    for start in (lambda: api.kill_process(node, 3), lambda: api.kill_processes(node, [3]),
                  lambda: api._add_to_process_pool(node)):
        done.clear()
        start()
        assert done.wait(5)
    assert seen == [True, True, True]
