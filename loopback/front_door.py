"""One loopback port in front of the fake console and the fake worker.

A Kubernetes worker is reached at its console's own address, on the path
"/wn/<instance id>/w<process id>/".  The front door reads the first request
line of each connection and relays the raw bytes, both ways, to the fake
worker's port for that process, or to the fake console for every other path.
Neither fake knows it is there.  `handshake_answers` holds answers of its own
to the next worker handshakes (a redirect, an error page), in place of the
worker's.
"""
import re
import socket
import threading

from .console_service import ECHO

_WORKER_PATH = re.compile(rb"^[A-Z]+ /wn/[^/ ]+/w(\d+)/")
_MAX_LINE = 8192
_READ_TIMEOUT_SEC = 5.0


class FrontDoor:
    """Serves on a free port of 127.0.0.1; `routes` counts the connections
    sent to each target port."""

    def __init__(self, console_port, worker_base_port):
        self.console_port, self.worker_base_port = console_port, worker_base_port
        self.routes = []
        self.handshake_answers = []  # (status, headers, body); a body of ECHO shows the handshake's head
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.settimeout(0.05)
        self._closed = threading.Event()
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    @property
    def port(self):
        return self._listener.getsockname()[1]

    def close(self):
        self._closed.set()
        self._thread.join(5)
        self._listener.close()

    def target_port(self, first_line):
        found = _WORKER_PATH.match(first_line)
        return self.console_port if found is None else self.worker_base_port + int(found.group(1))

    def _accept(self):
        while not self._closed.is_set():
            try:
                client, _ = self._listener.accept()
            except socket.timeout:
                continue
            threading.Thread(target=self._relay, args=(client,), daemon=True).start()

    def _relay(self, client):
        with client:
            head = _first_line(client)
            if head is None:
                return
            target = self.target_port(head)
            if target != self.console_port and self.handshake_answers:
                _answer(client, head, *self.handshake_answers.pop(0))
                return
            self.routes.append(target)
            try:
                upstream = socket.create_connection(("127.0.0.1", target), timeout=_READ_TIMEOUT_SEC)
            except OSError:
                return
            with upstream:
                client.settimeout(None)
                upstream.settimeout(None)
                upstream.sendall(head)
                back = threading.Thread(target=_pump, args=(upstream, client), daemon=True)
                back.start()
                _pump(client, upstream)
                back.join()


def _first_line(client):
    """The bytes read up to and with the first line end; None when the client
    sends no line in time."""
    client.settimeout(_READ_TIMEOUT_SEC)
    data = b""
    try:
        while b"\n" not in data and len(data) < _MAX_LINE:
            chunk = client.recv(4096)
            if not chunk:
                return None
            data += chunk
    except OSError:
        return None
    return data


def _answer(client, head, status, headers, body):
    """Reads the rest of the handshake's head, then answers it and closes."""
    try:
        while b"\r\n\r\n" not in head and len(head) < _MAX_LINE:
            chunk = client.recv(4096)
            if not chunk:
                break
            head += chunk
        if body is ECHO:
            body = b"<html><body><h1>Server Error</h1><pre>" + head.split(b"\r\n\r\n")[0] + b"</pre></body></html>"
        lines = [f"HTTP/1.1 {status} Answered", f"Content-Length: {len(body)}", "Connection: close",
                 *(f"{name}: {value}" for name, value in headers.items())]
        client.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
    except OSError:
        pass


def _pump(source, sink):
    """Copies until the source ends, then ends the sink's writing side."""
    try:
        while chunk := source.recv(65536):
            sink.sendall(chunk)
    except OSError:
        pass
    try:
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass
