"""WebsClientManager: one worker process held for one owner."""
import logging

import pytest

from halvoracore.node_api import WebsClientManager
from halvoracore.wire_messages import PingRequest

HINTS = ("One of the following can help: \n- Close unused worksheets\n- Cancel active connections in Explore tab\n"
         "- Restart the app\n- Create a new Worker\n- Use larger Workers with more capacity")
FULL = "Worker w-1 does not have any free process capacity left. Please view details for more info."


def debug_lines(caplog):
    return [r.getMessage() for r in caplog.records if r.name == "halvora.core" and r.levelno == logging.DEBUG]


@pytest.fixture
def log(halvora_caplog):
    halvora_caplog.set_level(logging.DEBUG, logger="halvora.core")
    return halvora_caplog


@pytest.fixture
def holder(node):
    return WebsClientManager(node)


def served(api, socket):
    """Lets the socket serve one request, after which it sits idle."""
    assert api.get_op_result(PingRequest(), node_socket=socket).success
    return socket


def test_needs_a_node():
    with pytest.raises(AssertionError, match="^Worker must be provided to create node_socket$"):
        WebsClientManager(None)


@pytest.mark.parametrize("running, answer", [(2, "full"), (3, "full"), (1, "socket")])
def test_capacity_check(holder, node, worker, running, answer):
    node.system_stat = {"MAX_PROCESS_COUNT": 2, "PROCESS_MEMORY_LIST": [{"process_id": n} for n in range(running)]}
    socket, result = holder.get_node_socket()
    if answer == "full":
        assert socket is None and (result.msg, result.details) == (FULL, HINTS)
        assert worker.requests == []
    else:
        assert socket is not None and result.success


def test_no_capacity_even_with_a_socket_held(api, holder, node, worker):
    served(api, holder.get_node_socket()[0])
    node.system_stat = {"MAX_PROCESS_COUNT": 1, "PROCESS_MEMORY_LIST": [{"process_id": 1}]}
    socket, result = holder.get_node_socket()
    assert socket is None and result.msg == FULL


def test_first_then_idle_socket_is_reused(api, holder, worker, settle, log):
    socket, result = holder.get_node_socket()
    assert result.success and holder._node_socket is socket
    assert f"New process for Worker: i-1 - process id: {socket.process_id} - class: WebsClientManager" \
        in debug_lines(log)
    settle()
    created = len(worker.requests_named("CreateProcess"))
    served(api, socket)
    again, result = holder.get_node_socket()
    assert again is socket and result.success
    assert f"Using existing process for Worker: i-1 - process id: {socket.process_id} - class: WebsClientManager" \
        in debug_lines(log)
    settle()
    assert len(worker.requests_named("CreateProcess")) == created and worker.requests_named("KillProcess") == []


@pytest.mark.parametrize("state", ["never opened", "open"])
def test_busy_socket_is_replaced_and_its_process_killed(holder, worker, settle, state):
    old, _ = holder.get_node_socket()
    if state == "open":
        old.connect()
    new, result = holder.get_node_socket()
    settle()
    assert result.success and new is not old and holder._node_socket is new
    assert [r["process_id"] for _, r in worker.requests_named("KillProcess")] == [old.process_id]
    if state == "open":
        old.disconnect()


def test_refused_creation_leaves_the_killed_process_forgotten(api, holder, worker, cloud, settle):
    old, _ = holder.get_node_socket()
    settle()
    cloud.node_socket_pool.clear()
    worker.refuse("CreateProcess", "no room")
    socket, result = holder.get_node_socket()
    assert socket is None and result.msg == "no room"
    settle()
    assert holder._node_socket is None and worker.ended == [old.process_id]


def test_creation_that_raises_becomes_the_capacity_error(api, holder, monkeypatch):
    def broken(node, pool=True):
        raise SystemError("Could not create Node worker")

    monkeypatch.setattr(api, "create_process", broken)
    socket, result = holder.get_node_socket()
    assert socket is None and result.error
    assert result.msg.startswith(FULL) and result.details.startswith(HINTS)
    assert "SystemError" in result.details and "Could not create Node worker" in result.details


def test_delete_without_socket_does_nothing(holder, worker, log):
    holder.delete()
    holder.delete_async()
    assert worker.requests == [] and debug_lines(log) == []


def test_delete_waits_for_the_worker_and_forgets(holder, worker, settle, log):
    socket, _ = holder.get_node_socket()
    settle()
    holder.delete()
    assert f"Killing process id sync: {socket.process_id} @ worker.uuid: u-1" in debug_lines(log)
    assert worker.requests_named("KillProcess")[0][1]["process_id"] == socket.process_id
    assert holder._node_socket is None
    again, _ = holder.get_node_socket()
    assert again is not socket and again.process_id != socket.process_id


def test_delete_async_returns_before_the_kill(holder, worker, settle, log):
    socket, _ = holder.get_node_socket()
    settle()
    worker.delay("KillProcess", 0.2)
    holder.delete_async()
    assert holder._node_socket is None and socket.process_id not in worker.ended
    assert f"Killing process id async: {socket.process_id} @ worker.uuid: u-1" in debug_lines(log)
    settle()
    assert worker.ended == [socket.process_id]


def test_failed_kill_is_logged_not_raised(api, holder, worker, settle, monkeypatch, log):
    holder.get_node_socket()
    settle()

    def broken(**kwargs):
        raise TimeoutError()

    monkeypatch.setattr(api, "kill_process", broken)
    holder.delete()
    failed = [r for r in log.records if r.getMessage() == "Couldn't kill process."]
    assert failed and failed[0].exc_info[0] is TimeoutError
