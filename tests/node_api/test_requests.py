"""The request wrappers: which socket they send through, what they hand it,
and what they give back, against the loopback worker."""
import pytest

from fakes.worker_wire import NO_BODY, frame, result_footer
from halvoracore.core_types import OPResult
from halvoracore.node_socket import WebSocketClient
from halvoracore.wire_base import EmptyResponse
from halvoracore.wire_messages import PingRequest, ViewLogsRequest

NO_TARGET = "If no node_socket is provided Worker and process_id must be provided"
WRAPPERS = ["get_str", "get_response", "get_df", "get_op_result"]


class RecordingSocket:
    """Answers every socket operation with a success and records its call."""

    def __init__(self):
        self.calls = []

    def __getattr__(self, operation):
        def call(request, **options):
            self.calls.append((operation, request, options))
            ok = OPResult(success=True)
            return {"api_get_str": ("", ok), "api_get_df": (None, None, ok),
                    "api_get_response": EmptyResponse(op_result=ok)}.get(operation, ok)
        return call


@pytest.mark.parametrize("wrapper", WRAPPERS)
def test_given_socket_wins_and_gets_the_default_options(api, wrapper):
    socket, request = RecordingSocket(), PingRequest()
    getattr(api, wrapper)(request, node_socket=socket)
    assert socket.calls == [("api_" + wrapper, request,
                             {"reconnect": True, "auto_shutdown": True, "compress": None})]


def test_options_are_handed_on(api):
    socket = RecordingSocket()
    api.get_op_result(PingRequest(), node_socket=socket, reconnect=False, auto_shutdown=False, compress=True)
    assert socket.calls[0][2] == {"reconnect": False, "auto_shutdown": False, "compress": True}


@pytest.mark.parametrize("wrapper", WRAPPERS)
def test_socket_built_for_node_and_process_zero(api, worker, node, wrapper):
    getattr(api, wrapper)(PingRequest(), node=node, process_id=0)
    assert [p for p, _ in worker.requests_named("Ping")] == [0]


@pytest.mark.parametrize("wrapper", WRAPPERS)
@pytest.mark.parametrize("has_node, process_id", [(True, None), (False, 0), (False, None)])
def test_missing_target_asserts_before_sending(api, worker, node, wrapper, has_node, process_id):
    with pytest.raises(AssertionError, match=f"^{NO_TARGET}$"):
        getattr(api, wrapper)(PingRequest(), node=node if has_node else None, process_id=process_id)
    assert worker.requests == []


def test_held_socket_is_disconnected_after_the_request(api, worker, node):
    socket = WebSocketClient(node, 0, 5)
    assert api.get_op_result(PingRequest(), node_socket=socket).success
    assert socket.webs is not None and not socket.webs.connected


def test_str_without_body_and_after_failure(api, worker, node):
    worker.script.append([frame(NO_BODY, result_footer("warning", "late"))])
    text, result = api.get_str(PingRequest(), node=node, process_id=0)
    assert (text, result.status, result.msg) == ("", "warning", "late")
    worker.drop("Ping")
    text, result = api.get_str(PingRequest(), node=node, process_id=0)
    assert text == "" and result.error


def test_df_without_body(api, worker, node):
    df, meta, result = api.get_df(PingRequest(), node=node, process_id=0)
    assert (df, meta, result.success) == (None, None, True)


def test_response_model_and_refusal(api, worker, node):
    worker.log_text = "x"
    response = api.get_response(ViewLogsRequest(), node=node, process_id=0)
    assert type(response).__name__ == "ViewLogsResponse" and response.op_result.success
    worker.refuse("ViewLogs", "no logs here")
    response = api.get_response(ViewLogsRequest(), node=node, process_id=0)
    assert type(response) is EmptyResponse and response.op_result.msg == "no logs here"


def test_api_get_node_socket_defaults(api, node):
    socket = api.api_get_node_socket(node)
    assert socket.node is node
    assert (socket.process_id, socket.client_timeout_sec, socket.os_pid, socket.webs) == (0, None, -1, None)
    socket = type(api).api_get_node_socket(node, 4, 2, 99)
    assert (socket.process_id, socket.client_timeout_sec, socket.os_pid) == (4, 2, 99)


@pytest.mark.parametrize("status, details, answer", [
    ("success", "WebSocket closed", False),
    ("error", None, False),
    ("error", "", False),
    ("error", "the websocket went away", True),
    ("error", "WEBSOCKET TIMEOUT", True),
    ("error", "disk full", False),
])
def test_is_webs_error(api, status, details, answer):
    assert type(api).is_webs_error(OPResult(status=status, details=details)) is answer
