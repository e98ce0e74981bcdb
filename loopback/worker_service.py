"""A worker node service on a loopback websocket, for the websocket client's tests.

Each request gets one reply (body, then footer when it has entries; bodies
over 10240 characters or bytes go as one LZ4 frame).  Upload streams are
stored as files, download requests are answered as streams of file parts.
A test can queue its own replies with `script`, or refuse, delay, drop,
cut short or never answer requests by name.  Every process of a worker is served on its own port and
shares the worker's files.
"""
import itertools
import json
import socket
import threading
import time
from collections import deque
from concurrent.futures import ThreadPoolExecutor

from websockets.sync.server import serve

# The areas of the worker API register their handlers on import.
from . import worker_nodes, worker_process, worker_sheets, worker_transfers  # noqa: F401
from .worker_wire import HANDLERS, NO_BODY, PARTS, STREAM_ENDS, frame, free_port, result_footer, unframe


class FakeWorker:
    """One worker node on 127.0.0.1; each of its processes is served on a port
    of its own, `base_port` + the process number, as the client addresses them.

    `FakeWorker()` serves one process with a number from 7000 on, for clients
    of a node on port 50000.  `FakeWorker.node_service()` serves process 0 on a
    free base port: the node service, which creates and kills further
    processes; point `SysCmd.INTERNAL_PORT_RANGE_BEGIN` and the node's port at
    `base_port`.  A test can refuse, delay, drop, cut or silence requests by
    name.
    """

    def __init__(self, chunk_size=4, base_port=50000, first_process=None, record=True):
        self.chunk_size = chunk_size
        self.base_port = base_port
        self.record = record       # keep every message in `received`
        self.paths, self.headers, self.received = [], [], []
        self.requests = []         # (process number, request) of each request, in order
        self.files = {}            # worker path -> (bytes, epoch)
        self.uploaded_parts = []   # (path, footer) of each part received
        self.script = deque()      # replies (lists of messages) for the next requests
        self.faults = {}           # request name -> ("refuse", msg) | ("delay", secs) | ("drop", None)
                                   # | ("cut", (after, code)) | ("silence", None) | ("bare", None)
                                   # | ("trickle", (size, secs))
        self.trickled = 0          # bytes of the last trickled frame sent so far
        self.processes = {}        # process number -> its server
        self.ended = []            # process numbers ended, in order
        # What the node service reports (worker_nodes.py).
        self.log_text = ""         # the worker's own log, for ViewLogs
        self.max_process_count = 8
        self.report_os_pid = True  # CreateProcess answers carry an os_pid
        self._threads = []
        self._ended_servers = []
        self._serving = threading.local()
        self._lock = threading.Lock()
        self._open = 0
        self._round = 0            # bumped by reset(): parts of older streams are dropped
        self._storing = threading.Lock()
        numbers = range(7000, 7100) if first_process is None else [first_process]
        self.process_id = self._start_first(numbers)

    @classmethod
    def node_service(cls, chunk_size=4, tries=20):
        """A worker whose process 0 listens on a free loopback port."""
        for _ in range(tries):
            try:
                return cls(chunk_size, base_port=free_port(), first_process=0)
            except OSError:
                continue
        raise OSError("no free loopback port for the fake worker")

    @property
    def process(self):
        """The number of the process whose request is being answered."""
        return self._serving.process_id

    @property
    def connection(self):
        """The connection whose request is being answered."""
        return self._serving.connection

    def _start_first(self, numbers):
        for number in numbers:
            try:
                self._serve_process(number)
            except OSError:
                continue
            return number
        raise OSError("no free loopback port for the fake worker")

    def _serve_process(self, number):
        server = serve(lambda conn: self._handle(number, conn), "127.0.0.1", self.base_port + number,
                       max_size=None, close_timeout=0.5)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        with self._lock:
            self.processes[number] = server
            self._threads.append(thread)
        thread.start()

    def start_process(self):
        """Serves a new process, numbered past every one so far; returns its number."""
        with self._lock:
            number = max([*self.processes, *self.ended], default=0) + 1
        while True:
            try:
                self._serve_process(number)
                return number
            except OSError:
                number += 1

    def end_process(self, number):
        """Stops serving the process.  A process ending itself does so once the
        connection that asked for it is over, so its reply still goes out."""
        with self._lock:
            server = self.processes.pop(number, None)
            if server is None:
                return False
            self._ended_servers.append(server)
        self.ended.append(number)
        if getattr(self._serving, "process_id", None) == number:
            self._serving.end_after = server
        else:
            threading.Thread(target=server.shutdown, daemon=True).start()
        return True

    def refuse(self, name, msg="refused"):
        self.faults[name] = ("refuse", msg)

    def delay(self, name, seconds):
        self.faults[name] = ("delay", seconds)

    def drop(self, name):
        """Cuts the connection that sends `name`, without a reply."""
        self.faults[name] = ("drop", None)

    def cut(self, name, after=0, code=1000):
        """Answers `name` with the first `after` messages of its reply only,
        then closes the connection cleanly with `code`; a `code` of None sends
        an empty message there instead and keeps the connection open."""
        self.faults[name] = ("cut", (after, code))

    def silence(self, name):
        """Never answers `name`; the connection stays open."""
        self.faults[name] = ("silence", None)

    def bare(self, name):
        """Answers `name` with the bodies of its reply alone, without footers."""
        self.faults[name] = ("bare", None)

    def trickle(self, name, size=1000, seconds=1.0):
        """Answers `name` with the header of a `size`-byte text frame, then one
        byte of it every `seconds`, for as long as the client listens."""
        self.faults[name] = ("trickle", (size, seconds))

    def requests_named(self, name):
        """(process number, request) of every request of that name."""
        return [(p, r) for p, r in self.requests if r["meta"]["meta_name"] == name]

    def close(self):
        with self._lock:
            servers = list(self.processes.values()) + self._ended_servers
            self.processes.clear()
        for server in servers:
            server.shutdown()
        for thread in self._threads:
            thread.join(5)

    def reset(self):
        """Forgets the files, faults, scripted replies and parts received, for
        the next test of a module that shares one worker.  A stream a client
        opened before the reset and is still sending belongs to the test that
        opened it: its later parts are dropped rather than stored here."""
        with self._storing:
            self._round += 1
            for state in (self.files, self.faults, self.script, self.uploaded_parts):
                state.clear()

    def wait_idle(self, timeout=5.0):
        """Waits until every connection has been handled to its end."""
        deadline = time.monotonic() + timeout
        while self._open and time.monotonic() < deadline:
            time.sleep(0.01)

    def _handle(self, number, conn):
        self._serving.process_id = number
        self._serving.connection = conn
        with self._lock:
            self._open += 1
        try:
            self._serve(conn)
        finally:
            with self._lock:
                self._open -= 1
            ending = self._serving.__dict__.pop("end_after", None)
            if ending is not None:
                threading.Thread(target=ending.shutdown, daemon=True).start()

    def _serve(self, conn):
        self.paths.append(conn.request.path)
        self.headers.append(dict(conn.request.headers))
        for message in conn:
            if self.record:
                self.received.append(message)
            body, footer = unframe(message)
            footer = footer or {}
            part = next((PARTS[key] for key in PARTS if key in footer), None)
            if part is not None:
                with self._storing:
                    if self._serving.__dict__.get("round", self._round) == self._round:
                        part(self, body, footer)
                continue
            if footer.get("STOP_MULTI_PART_APP_TO_NODE"):
                for end in STREAM_ENDS:
                    end(self)
                continue
            if not (isinstance(body, str) and body.startswith("{")):
                continue
            request = json.loads(body)
            self._serving.round = self._round
            self.requests.append((self.process, request))
            replies = self._replies(request)
            if replies is None:
                # Lost, as a network loses it: no reply and no closing handshake.
                conn.socket.shutdown(socket.SHUT_RDWR)
                return
            if isinstance(replies, _Trickle):
                self._trickle(conn, *replies.args)
                return
            for reply in self._made_ahead(replies):
                if isinstance(reply, _Close):
                    conn.close(reply.code)
                    return
                conn.send(reply)

    def _trickle(self, conn, size, seconds):
        self.trickled = 0
        try:
            conn.socket.sendall(bytes([0x81, 126]) + size.to_bytes(2, "big"))
            while self.trickled < size:
                conn.socket.sendall(b"x")
                self.trickled += 1
                time.sleep(seconds)
        except OSError:
            pass

    def _made_ahead(self, replies):
        """The replies in order; a stream's next message is made on a thread of
        its own while the last one is on the wire, as a worker service does."""
        if isinstance(replies, list):
            yield from replies
            return
        process = self.process

        def made():
            self._serving.process_id = process
            return next(replies, None)

        with ThreadPoolExecutor(1) as pool:
            pending = pool.submit(made)
            while (reply := pending.result()) is not None:
                pending = pool.submit(made)
                yield reply

    def _replies(self, request):
        """The messages answering `request`; None drops the connection."""
        if self.script:
            return self.script.popleft()
        name = request["meta"]["meta_name"]
        kind, value = self.faults.get(name, (None, None))
        if kind == "drop":
            return None
        if kind == "refuse":
            return [frame(NO_BODY, result_footer("error", value))]
        if kind == "delay":
            time.sleep(value)
        if kind == "silence":
            return []
        if kind == "trickle":
            return _Trickle(value)
        handler = HANDLERS.get(name)
        replies = [frame(NO_BODY, result_footer())] if handler is None else handler(self, request)
        if kind == "bare":
            return (unframe(reply)[0] for reply in replies)
        return _cut(replies, *value) if kind == "cut" else replies


class _Trickle:
    def __init__(self, args):
        self.args = args


class _Close:
    def __init__(self, code):
        self.code = code


def _cut(replies, after, code):
    """The first `after` replies, then a clean close or an empty message."""
    yield from itertools.islice(replies, after)
    yield "" if code is None else _Close(code)
