"""A worker node service on a loopback websocket, for the websocket client's tests.

Each request gets one reply (body, then footer when it has entries; bodies
over 10240 characters or bytes go as one LZ4 frame).  Upload streams are
stored as files, download requests are answered as streams of file parts.
A test can queue its own replies with `script`.
"""
import json
import socket
import threading
import time
from collections import deque

import lz4.frame
from websockets.sync.server import serve

TAG = "<)(>"
NO_BODY = ")NO_BODY("
COMPRESS_OVER = 10240


def frame(body, footer=None):
    """A worker message: the body (compressed when long) and its footer."""
    footer = dict(footer or {})
    if len(body) > COMPRESS_OVER:
        if isinstance(body, str):
            body = body.encode()
            footer["IS_STR_BEFORE_COMPRESSION"] = True
        body = lz4.frame.compress(body)
        footer["COMPRESSION"] = "lz4"
    if not footer:
        return body
    tail = TAG + json.dumps(footer) + TAG
    return body + (tail if isinstance(body, str) else tail.encode())


def unframe(message):
    """(body, footer or None) of a message as the client sent it."""
    tag = TAG if isinstance(message, str) else TAG.encode()
    if not message.endswith(tag):
        return message, None
    start = message.rindex(tag, 0, len(message) - len(tag))
    footer = json.loads(message[start + len(tag):-len(tag)])
    body = message[:start]
    if footer.get("COMPRESSION") == "lz4":
        body = lz4.frame.decompress(body)
        if footer.get("IS_STR_BEFORE_COMPRESSION"):
            body = body.decode()
    return body, footer


def result_footer(status="success", msg=None, **extra):
    footer = {"OP_RESULT": status}
    if msg is not None:
        footer["OP_RESULT_MSG"] = msg
    footer.update(extra)
    return footer


def response_json(name, **fields):
    return json.dumps({"meta": {"meta_type": "Response", "meta_name": name}, **fields})


class FakeWorker:
    """Serves one process number on 127.0.0.1, port 50000 + that number."""

    def __init__(self, chunk_size=4):
        self.chunk_size = chunk_size
        self.paths, self.headers, self.received = [], [], []
        self.files = {}            # worker path -> (bytes, epoch)
        self.uploaded_parts = []   # (path, footer) of each part received
        self.script = deque()      # replies (lists of messages) for the next requests
        self._open = 0
        self._server = self._bind()
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def _bind(self):
        for process_id in range(7000, 7100):
            try:
                server = serve(self._handle, "127.0.0.1", 50000 + process_id, max_size=None,
                               close_timeout=0.5)
            except OSError:
                continue
            self.process_id = process_id
            return server
        raise OSError("no free loopback port for the fake worker")

    def close(self):
        self._server.shutdown()
        self._thread.join(5)

    def wait_idle(self, timeout=5.0):
        """Waits until every connection has been handled to its end."""
        deadline = time.monotonic() + timeout
        while self._open and time.monotonic() < deadline:
            time.sleep(0.01)

    def _handle(self, conn):
        self._open += 1
        try:
            self._serve(conn)
        finally:
            self._open -= 1

    def _serve(self, conn):
        self.paths.append(conn.request.path)
        self.headers.append(dict(conn.request.headers))
        for message in conn:
            self.received.append(message)
            body, footer = unframe(message)
            footer = footer or {}
            if "NODE_PATH" in footer:
                self._store_part(body, footer)
                continue
            if footer.get("STOP_MULTI_PART_APP_TO_NODE") or not str(body).startswith("{"):
                continue
            for reply in self._replies(json.loads(body)):
                conn.send(reply)

    def _store_part(self, body, footer):
        path = footer["NODE_PATH"]
        self.uploaded_parts.append((path, footer))
        old = self.files.get(path, (b"", None))[0] if footer.get("FILE_CHUNK") else b""
        self.files[path] = (old + body, footer.get("FILE_MODIFIED_EPOCH"))

    def _replies(self, request):
        if self.script:
            return self.script.popleft()
        handler = HANDLERS.get(request["meta"]["meta_name"])
        if handler is None:
            return [frame(NO_BODY, result_footer())]
        return handler(self, request)


# The worker's answers by request name.  Each area of the worker API keeps its
# handlers in a module of its own (imported at the end of this file) and
# registers them with @handles, so the one fake worker grows area by area.
HANDLERS = {}


def handles(*names):
    def register(handler):
        for name in names:
            HANDLERS[name] = handler
        return handler
    return register


@handles("GetFileStatus")
def _file_status(worker, request):
    records = [{"file_path": p, "file_size": len(d), "file_epoch": e or 0.0}
               for p, (d, e) in worker.files.items()
               if any(p.startswith(q) for q in request["node_path_list"])]
    return [frame(response_json("GetFileStatus", file_status_list=records), result_footer())]


@handles("DownloadFiles")
def _file_parts(worker, request):
    parts = []
    for path in request["node_path_list"]:
        data, epoch = worker.files[path]
        for at in range(0, len(data), worker.chunk_size):
            footer = {"NODE_PATH": path, "FILE_MODIFIED_EPOCH": epoch}
            if at:
                footer["FILE_CHUNK"] = True
            parts.append(frame(data[at:at + worker.chunk_size], footer))
    return parts + [frame(NO_BODY, result_footer(STOP_MULTI_PART_NODE_TO_APP=True))]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# The areas of the worker API register their handlers on import, below.
from . import worker_sheets  # noqa: E402,F401
