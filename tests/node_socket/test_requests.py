"""Framing, the request primitive and the typed calls against the fake worker."""
import json
import logging
import time

import pytest

from fakes.worker_wire import NO_BODY, frame, response_json, result_footer, unframe
from halvoracore.node_socket import WebSocketClient
from halvoracore.wire_base import EmptyResponse, HLVRequest
from halvoracore.wire_messages import GetSystemStatRequest, GetSystemStatResponse, HeartBeatRequest
from tests.fakes.stand_ins import for_this_thread


def client_lines(caplog):
    return [r.getMessage() for r in caplog.records if r.name == "halvora.core.websocket"]


class PaddedRequest(HLVRequest):
    pad: str = ""


def padded(total):
    """A request whose JSON text is exactly `total` characters."""
    bare = len(PaddedRequest().model_dump_json())
    return PaddedRequest(pad="é" * (total - bare))


@pytest.mark.parametrize("length, compress, binary", [
    (10240, None, False), (10241, None, True), (20000, False, False), (100, True, True)])
def test_request_compression_threshold(client, worker, halvora_caplog, length, compress, binary):
    halvora_caplog.set_level(logging.DEBUG, logger="halvora.core.websocket")
    request = padded(length)
    assert client.api_get_op_result(request, compress=compress).success
    sent = worker.received[-1]
    assert isinstance(sent, bytes) is binary
    body, footer = unframe(sent)
    assert body == request.model_dump_json()
    assert footer == ({"IS_STR_BEFORE_COMPRESSION": True, "COMPRESSION": "lz4"} if binary else None)
    assert ("Sending request: Padded (will compress)." in client_lines(halvora_caplog)) is binary


def test_bytes_frames(client, worker):
    client.connect()
    client._send_message(b"x" * 10241)
    client._send_message(b"raw", {})
    client.disconnect()
    worker.close()
    compressed, raw = worker.received[-2:]
    assert unframe(compressed)[1] == {"COMPRESSION": "lz4"} and raw == b"raw"


@pytest.mark.parametrize("reply, body, custom, status, msg", [
    ("plain text", "plain text", None, "success", None),
    (frame(NO_BODY, result_footer("error", "disk full")), "", None, "error", "disk full"),
    (frame("x" * 30000, {"CUSTOM_RESPONSE_DICT": {"k": 1}}), "x" * 30000, {"k": 1}, "success", None),
    (frame(b"\x00\x01" * 9000, result_footer("warning", "w")), b"\x00\x01" * 9000, None, "warning", "w"),
])
def test_primitive_decodes_reply(client, worker, reply, body, custom, status, msg):
    worker.script.append([reply])
    got_body, got_custom, result = client._api_primitive(GetSystemStatRequest())
    assert (got_body, got_custom, result.status, result.msg) == (body, custom, status, msg)


def test_heartbeat_left_out_of_request_log(client, worker, halvora_caplog):
    halvora_caplog.set_level(logging.DEBUG, logger="halvora.core.websocket")
    worker.script.append([frame(NO_BODY, result_footer("error", "late"))])
    assert client.api_get_response(HeartBeatRequest()).op_result.error
    assert client_lines(halvora_caplog) == []
    client.api_get_op_result(HeartBeatRequest(), compress=True)
    assert client_lines(halvora_caplog) == []
    client.api_get_op_result(GetSystemStatRequest())
    assert client_lines(halvora_caplog)[0] == "Sending request: GetSystemStat."


def test_refused_connection_retries_then_error_result(region, fast_retries, monkeypatch, halvora_caplog):
    from fakes.worker_wire import free_port
    from halvoracore.cloud_model import CloudNode

    halvora_caplog.set_level(logging.DEBUG, logger="halvora.core.websocket")
    sleeps = []
    monkeypatch.setattr("time.sleep", for_this_thread(sleeps.append, time.sleep))
    c = WebSocketClient(CloudNode(region, "i", None, "u", "w", "127.0.0.1", port=50000), process_id=free_port() - 50000)
    result = c.api_get_op_result(GetSystemStatRequest())
    assert result.msg == "Could not run GetSystemStat API (ConnectionRefusedError)"
    assert sleeps == [0.01] * 5 and "Connection error details:" in client_lines(halvora_caplog)
    with pytest.raises(ConnectionRefusedError):
        c._api_primitive(GetSystemStatRequest(), retry_connecting=False)
    assert len(sleeps) == 5


def test_both_stream_directions_refused(client, worker):
    with pytest.raises(AssertionError, match="Cannot start a multi-part send and receive in the same communication"):
        client._api_primitive(GetSystemStatRequest(), start_multi_part_app_to_node=True,
                              start_multi_part_node_to_app=True)
    assert client.webs is None and worker.paths == []


def test_response_model_takes_footer_result(client, worker):
    stat = {"TOTAL_MEMORY": 8, "CPU_CORES": 2}
    body = response_json("GetSystemStat", system_stat=stat, node_version="24.1.0", op_result="ignored")
    worker.script.append([frame(body, result_footer("warning", "slow"))])
    response = client.api_get_response(GetSystemStatRequest())
    assert isinstance(response, GetSystemStatResponse) and response.system_stat == stat
    assert (response.op_result.status, response.op_result.msg) == ("warning", "slow")
    assert not client.webs.connected


ERR = "Could not run GetSystemStat API to get response. Error: "


@pytest.mark.parametrize("body, msg", [
    (json.dumps({"meta": {"meta_type": "Request", "meta_name": "GetSystemStat"}}), ERR + "Did not receive an HLV response json"),
    (json.dumps({"meta": {"meta_type": "Response", "meta_name": ""}}), ERR + "Could not locate Response name"),
    (b"bytes", ERR + "Expecting none or a string response object"),
])
def test_response_decoding_failures(client, worker, body, msg):
    worker.script.append([body])
    response = client.api_get_response(GetSystemStatRequest())
    assert type(response) is EmptyResponse and response.op_result.error
    assert response.op_result.msg == msg and "Details: ValueError: " in response.op_result.msgs


def test_auto_shutdown_false_keeps_connection_for_next_call(client, worker):
    client.api_get_op_result(PaddedRequest(), auto_shutdown=False)
    assert client.webs.connected
    text, result = client.api_get_str(PaddedRequest(), reconnect=False)
    assert (text, result.success) == ("", True) and len(worker.paths) == 1


def test_str_and_df_calls(client, worker):
    worker.script.append([frame("a,b\n1,x\n", result_footer())])
    text, result = client.api_get_str(GetSystemStatRequest())
    assert (text, result.success) == ("a,b\n1,x\n", True)
    meta = {"DF_DTYPE": {"when": "datetime64[ns]", "n": "int32", "s": "object"}, "DF_TOTAL_ROWS": 2}
    csv = "when,n,s\n2024-01-02,1,a\n2024-03-04,2,b\n"
    worker.script.append([frame(csv, {"CUSTOM_RESPONSE_DICT": {"DF_META": meta}})])
    df, df_meta, result = client.api_get_df(GetSystemStatRequest())
    assert result.success and df_meta == meta
    assert [str(t) for t in df.dtypes] == ["datetime64[ns]", "int32", "object"]


@pytest.mark.parametrize("reply, meta, msg_end", [
    (frame(NO_BODY, {"CUSTOM_RESPONSE_DICT": {"DF_META": None}}), None, "Error: "),
    (frame(b"1,2", {"CUSTOM_RESPONSE_DICT": {"DF_META": {"DF_DTYPE": None}}}), {"DF_DTYPE": None},
     "Expecting none, or a csv string response object"),
    (frame('a\n"x', {"CUSTOM_RESPONSE_DICT": {"DF_META": {}}}), {}, None),
])
def test_df_failures_keep_meta_read_so_far(client, worker, reply, meta, msg_end):
    worker.script.append([reply])
    df, df_meta, result = client.api_get_df(GetSystemStatRequest())
    assert df is None and df_meta == meta and result.error
    assert result.msg.startswith("Could not run GetSystemStat API to receive df. Error: ")
    assert msg_end is None or result.msg.endswith(msg_end)
