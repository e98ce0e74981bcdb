"""A stand-in ssh on PATH that really forwards, loopback HTTP services and a clock for the waits."""
import os
import socket
import stat
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

# The stand-in ssh: records its arguments, then forwards -L LOCAL:localhost:REMOTE
# on the loopback until it is killed.  A REMOTE nobody listens on makes it
# fail as ssh does when the worker cannot be reached.
SSH = r'''#!{python}
import os, socket, sys, threading
with open(os.environ["FAKE_SSH_LOG"], "a") as log:
    log.write("\x1f".join(sys.argv[1:]) + "\n")
local, _, remote = sys.argv[sys.argv.index("-L") + 1].split(":")
probe = socket.socket()
if probe.connect_ex(("127.0.0.1", int(remote))) != 0:
    sys.stderr.write("ssh: connect to host port 22: Connection refused\n")
    sys.exit(255)
probe.close()
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(local)))
server.listen()
print("forwarding", flush=True)

def pipe(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    finally:
        b.close()

while True:
    client, _ = server.accept()
    upstream = socket.create_connection(("127.0.0.1", int(remote)))
    threading.Thread(target=pipe, args=(client, upstream), daemon=True).start()
    threading.Thread(target=pipe, args=(upstream, client), daemon=True).start()
'''


@pytest.fixture
def fake_ssh(tmp_path, monkeypatch):
    """Puts the stand-in ssh first on PATH; returns a reader of the argument lists it was started with."""
    folder = tmp_path / "bin"
    folder.mkdir()
    program = folder / "ssh"
    program.write_text(SSH.replace("{python}", sys.executable))
    program.chmod(program.stat().st_mode | stat.S_IEXEC)
    log = tmp_path / "ssh.log"
    log.touch()
    monkeypatch.setenv("PATH", str(folder) + os.pathsep + os.environ["PATH"])
    monkeypatch.setenv("FAKE_SSH_LOG", str(log))
    return lambda: [line.split("\x1f") for line in log.read_text().splitlines()]


class Service(BaseHTTPRequestHandler):
    status = 200
    seen_headers = []

    def log_message(self, *args):
        pass

    def _answer(self, body):
        type(self).seen_headers.append(dict(self.headers))
        self.send_response(self.status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self._answer(b"")

    def do_GET(self):
        if self.path.startswith("/moved"):
            self.send_response(302)
            self.send_header("Location", "/")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self._answer(b"ok")


@pytest.fixture
def http_service():
    """An HTTP service on the loopback; `.port`, `.status` to set, `.headers` of each request."""
    handler = type("Handler", (Service,), {"status": 200, "seen_headers": []})
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    thread = threading.Thread(target=server.serve_forever, args=(0.02,), daemon=True)
    thread.start()
    server.port = server.server_address[1]
    server.handler = handler
    yield server
    server.shutdown()
    server.server_close()


@pytest.fixture
def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FakeClock:
    """time() and sleep() for the waits: sleeping moves the clock and returns at once."""

    def __init__(self):
        self.now = 1_000_000.0
        self.sleeps = []

    def time(self):
        return self.now

    def sleep(self, seconds):
        self.sleeps.append(seconds)
        self.now += seconds


@pytest.fixture
def clock(monkeypatch):
    from halvoracore import port_tunnel

    fake = FakeClock()
    monkeypatch.setattr(port_tunnel, "time", fake)
    return fake


def wait_for(predicate, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()
