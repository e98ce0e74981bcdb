"""TCP and HTTP probes of local ports and remote addresses."""
import socket
import threading

import pytest

from halvoracore.port_tunnel import TCPTunnel


def raw_server(reply):
    """A loopback server that answers every connection with `reply` (None: accept and never answer)."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen()

    def serve():
        while True:
            try:
                client, _ = server.accept()
            except OSError:
                return
            client.recv(4096)
            if reply is not None:
                client.sendall(reply)
                client.close()

    threading.Thread(target=serve, daemon=True).start()
    return server


def test_tcp_test(free_port, http_service):
    assert TCPTunnel.test_tcp_connection_on_port(http_service.port) is True
    assert TCPTunnel.test_tcp_connection_on_port(free_port) is False


@pytest.mark.parametrize("reply, answers", [
    (b"HTTP/1.1 500 Oops\r\nServer: x\r\n\r\n", True),
    (b"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n", True),
    (b"HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\nserver: x\r\n\r\n", False),
    (b"not http at all\r\n\r\n", False),
])
def test_local_http_test(reply, answers):
    server = raw_server(reply)
    try:
        assert TCPTunnel.test_http_connection_on_port(server.getsockname()[1]) is answers
    finally:
        server.close()


def test_local_http_test_ignores_a_proxy_of_the_environment(http_service, monkeypatch, free_port):
    for name in ("HTTP_PROXY", "http_proxy", "ALL_PROXY"):
        monkeypatch.setenv(name, f"http://127.0.0.1:{free_port}")
    monkeypatch.delenv("NO_PROXY", raising=False)
    monkeypatch.delenv("no_proxy", raising=False)
    assert TCPTunnel.test_http_connection_on_port(http_service.port) is True


@pytest.mark.parametrize("status, path, answers", [(200, "/", True), (204, "/", False), (404, "/", False),
                                                   (401, "/", False), (200, "/moved", True)])
def test_remote_http_test(http_service, status, path, answers):
    http_service.handler.status = status
    url = f"http://127.0.0.1:{http_service.port}{path}"
    assert TCPTunnel.test_remote_http_connection(url, {"Authorization": "Bearer t"}) is answers
    assert http_service.handler.seen_headers[-1]["Authorization"] == "Bearer t"


def test_remote_http_test_of_a_bad_address():
    assert TCPTunnel.test_remote_http_connection("not an address") is False
