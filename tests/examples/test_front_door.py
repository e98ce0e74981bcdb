"""The loopback front door: the console and a worker's processes behind one port."""
import json
import socket

import pytest
import requests
from websocket import create_connection

from loopback.console_service import FakeConsole
from loopback.front_door import FrontDoor
from loopback.worker_service import FakeWorker
from loopback.worker_wire import frame, unframe


@pytest.fixture
def stand_ins():
    console, worker = FakeConsole(), FakeWorker.node_service()
    door = FrontDoor(console_port=int(console.host.split(":")[1]), worker_base_port=worker.base_port)
    yield console, worker, door
    door.close()
    worker.close()
    console.close()


def echo(door, path, text):
    ws = create_connection(f"ws://127.0.0.1:{door.port}{path}", timeout=5)
    try:
        request = {"meta": {"meta_type": "Request", "meta_name": "Echo"}, "text": text}
        ws.send(frame(json.dumps(request), {"API": 1}))
        return unframe(ws.recv())[1]["OP_RESULT_MSG"]
    finally:
        ws.close()


def test_worker_paths_go_to_their_process_and_the_rest_to_the_console(stand_ins):
    console, worker, door = stand_ins
    second = worker.start_process()
    assert echo(door, "/wn/i-1/w0/", "zero") == "zero"
    assert echo(door, f"/wn/i-1/w{second}/", "one") == "one"
    assert [p for p, _ in worker.requests] == [0, second]
    assert worker.paths == ["/wn/i-1/w0/", f"/wn/i-1/w{second}/"]

    with requests.Session() as http:
        answer = http.get(f"http://127.0.0.1:{door.port}/console/api/nothing/", timeout=5)
        assert answer.status_code == 404 and answer.json() == {"detail": "Not found: /console/api/nothing/"}
        http.get(f"http://127.0.0.1:{door.port}/wn/i-1/lab/", timeout=5)  # not a process path
    assert console.requests == [("GET", "/console/api/nothing/"), ("GET", "/wn/i-1/lab/")]
    base, console_port = worker.base_port, int(console.host.split(":")[1])
    assert door.routes == [base, base + second, console_port, console_port]


def test_a_silent_or_unroutable_client_leaves_the_door_open(stand_ins):
    console, worker, door = stand_ins
    with socket.create_connection(("127.0.0.1", door.port), timeout=5) as silent:
        silent.shutdown(socket.SHUT_WR)
        assert silent.recv(1) == b""
    with socket.create_connection(("127.0.0.1", door.port), timeout=5) as lost:
        lost.sendall(b"GET /wn/i-1/w99/ HTTP/1.1\r\nHost: x\r\n\r\n")  # no such process
        assert lost.recv(1) == b""
    assert echo(door, "/wn/i-1/w0/", "still") == "still"
