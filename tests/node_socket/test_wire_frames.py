"""The client's frames on the wire are those of a plain websocket-client,
and a standard websockets server reads them."""
import os
import socket
import threading

import lz4.frame
import pytest
import websocket

from fakes.worker_wire import free_port
from halvoracore.wire_protocol import APIFooter

MESSAGES = [  # (message, footer, compress)
    ("hello", None, None),
    ("é" * 20000, None, None),
    (b"p" * 300, {"NODE_PATH": "/d/a"}, None),
    (os.urandom(70000), {"NODE_PATH": "/d/b", "FILE_CHUNK": True}, False),
    (b"", None, None),
    (APIFooter.NO_BODY, {"STOP_MULTI_PART_APP_TO_NODE": True}, False),
]


def as_websocket_client_sends(message, footer, compress):
    """The message as the framing rule builds it, in plain Python."""
    footer = dict(footer or {})
    if compress is None:
        compress = len(message) > 10240
    if compress:
        if isinstance(message, str):
            footer["IS_STR_BEFORE_COMPRESSION"] = True
            message = message.encode()
        message = lz4.frame.compress(message)
        footer["COMPRESSION"] = "lz4"
    tail = APIFooter.generate(footer) if footer else ""
    return message + (tail if isinstance(message, str) else tail.encode())


class Recorder:
    """A loopback relay to the worker that keeps what each client sent."""

    def __init__(self, target):
        self.target, self.sent = target, []
        self.listener = socket.create_server(("127.0.0.1", free_port()))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            upstream = socket.create_connection(("127.0.0.1", self.target))
            record = bytearray()
            self.sent.append(record)
            threading.Thread(target=self._pump, args=(client, upstream, record), daemon=True).start()
            threading.Thread(target=self._pump, args=(upstream, client, None), daemon=True).start()

    @staticmethod
    def _pump(source, sink, record):
        try:
            while data := source.recv(1 << 16):
                if record is not None:
                    record += data
                sink.sendall(data)
        except OSError:
            pass
        finally:
            sink.close()


def frames(stream):
    """(fin, rsv, opcode, masked, unmasked payload) of each frame after the handshake."""
    at = stream.index(b"\r\n\r\n") + 4
    found = []
    while at < len(stream):
        first, second = stream[at], stream[at + 1]
        size, at = second & 0x7F, at + 2
        if size >= 126:
            width = 2 if size == 126 else 8
            size, at = int.from_bytes(stream[at:at + width], "big"), at + width
        key, at = stream[at:at + 4], at + 4
        payload = bytes(b ^ key[i % 4] for i, b in enumerate(stream[at:at + size]))
        found.append((first >> 7, (first >> 4) & 7, first & 0xF, second >> 7, payload))
        at += size
    return found


@pytest.fixture
def recorder(worker):
    relay = Recorder(worker.base_port + worker.process_id)
    yield relay
    relay.listener.close()


def test_frames_match_websocket_client_and_websockets_reads_them(worker, recorder, region):
    from halvoracore.cloud_model import LocalCloudNode
    from halvoracore.node_socket import WebSocketClient

    ours = WebSocketClient(LocalCloudNode(region=region, dns_address="127.0.0.1", port=50000),
                           process_id=recorder.port - 50000)
    ours.connect()
    for message, footer, compress in MESSAGES:
        ours._send_message(message, dict(footer) if footer else footer, compress)
    ours.disconnect()
    plain = websocket.create_connection(f"ws://127.0.0.1:{recorder.port}/")
    expected = [as_websocket_client_sends(*m) for m in MESSAGES]
    for payload in expected:
        (plain.send if isinstance(payload, str) else plain.send_binary)(payload)
    plain.close()
    worker.wait_idle()
    assert len(recorder.sent) == 2
    assert frames(recorder.sent[0]) == frames(recorder.sent[1])
    assert [f[4] for f in frames(recorder.sent[0])][:-1] == [e.encode() if isinstance(e, str) else e for e in expected]
    assert worker.received == expected * 2
