"""A stand-in for an OpenAI-compatible service: a loopback chat-completions endpoint that records what it is sent and
answers with a scripted status and body, streamed in chunks, framed as a service or a proxy may frame it."""
import asyncio
import http.server
import itertools
import json
import threading
import time
import zlib

from halvoracore.llm_chat import OpenAIHelper

API_KEY = "sk-test-7f3a9c1e5b2d4068"


class ChatEndpoint:
    def __init__(self):
        self.received = []
        self.status = 200
        # bytes are sent as one write each; a number is a pause in seconds, an
        # Event a pause until the test sets it
        self.chunks = [json.dumps({"id": "r1", "usage": {"total_tokens": 7},
                                   "choices": [{"message": {"content": "hi"}}]}).encode()]
        self.content_type = "application/json"
        self.framing = "chunked"
        self.forever = []
        self.sent = 0  # chunks of bytes written so far, counted once each is out

    def reply(self, status=200, chunks=None, content_type="application/json", framing="chunked", then_forever=()):
        """framing: "chunked"; "close", a body that ends when the connection closes; "length", with a
        Content-Length; "trickle", close-delimited and one byte a write; "gzip", close-delimited and compressed as a
        proxy compresses it, each chunk flushed; "deflate" and "raw-deflate" the same as a zlib stream and as bare
        deflate data, both sent as "deflate".  then_forever: chunks sent after the
        others again and again, until the client goes away."""
        self.status = status
        self.content_type = content_type
        self.framing = framing
        self.forever = list(then_forever)
        if chunks is not None:
            self.chunks = chunks

    def stream(self, *parts, framing="chunked", then_forever=()):
        self.reply(200, list(parts), "text/event-stream", framing, then_forever)

    @property
    def last_body(self):
        return json.loads(self.received[-1]["body"])


_GATE_WAIT = 10  # seconds a gate holds the body back at most, so a failing test cannot hang


def _frame_headers(endpoint):
    if endpoint.framing == "chunked":
        return [("Transfer-Encoding", "chunked")]
    if endpoint.framing == "length":
        return [("Content-Length", str(sum(len(c) for c in endpoint.chunks if isinstance(c, bytes))))]
    if endpoint.framing in _CODINGS:
        return [("Content-Encoding", endpoint.framing.removeprefix("raw-"))]
    return []


def _write(endpoint, wfile, chunk):
    if endpoint.framing == "chunked":
        wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
    elif endpoint.framing == "trickle":
        for i in range(len(chunk)):
            wfile.write(chunk[i:i + 1])
            wfile.flush()
    else:
        wfile.write(chunk)
    wfile.flush()


_CODINGS = {"gzip": 31, "deflate": 15, "raw-deflate": -15}  # the window bits of each


def _send_body(endpoint, wfile):
    endpoint.sent = 0
    coding = _CODINGS.get(endpoint.framing)
    coder = zlib.compressobj(wbits=coding) if coding else None
    for chunk in itertools.chain(endpoint.chunks, itertools.cycle(endpoint.forever)):
        if isinstance(chunk, threading.Event):
            chunk.wait(_GATE_WAIT)
        elif isinstance(chunk, (int, float)):
            time.sleep(chunk)
        else:
            _write(endpoint, wfile, coder.compress(chunk) + coder.flush(zlib.Z_SYNC_FLUSH) if coder else chunk)
            endpoint.sent += 1
    if coder:
        _write(endpoint, wfile, coder.flush())
    if endpoint.framing == "chunked":
        wfile.write(b"0\r\n\r\n")


def _handler(endpoint):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            body = self.rfile.read(int(self.headers["Content-Length"]))
            endpoint.received.append({"path": self.path, "headers": list(self.headers.items()), "body": body})
            self.close_connection = True
            try:
                self.send_response(endpoint.status)
                self.send_header("Content-Type", endpoint.content_type)
                for name, value in _frame_headers(endpoint):
                    self.send_header(name, value)
                self.send_header("Connection", "close")
                self.end_headers()
                _send_body(endpoint, self.wfile)
            except (BrokenPipeError, ConnectionResetError):
                pass

        def log_message(self, *args):
            pass

    return Handler


def serve(chat):
    """Starts the endpoint; returns (url, stop)."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _handler(chat))
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()

    def stop():
        server.shutdown()
        server.server_close()

    return f"http://127.0.0.1:{server.server_address[1]}/v1/chat/completions", stop


CLIENTS = ["blocking", "async"]


def data(payload):
    """One event line of a stream."""
    return b"data: " + json.dumps(payload, ensure_ascii=False).encode() + b"\n"


def delta(**fields):
    return data({"choices": [{"index": 0, "delta": fields}]})


def whole(client, messages, **kwargs):
    args = (messages, "gpt-x", API_KEY, kwargs.pop("openai_org", "org-1"))
    if client == "blocking":
        return OpenAIHelper.chat(*args, **kwargs)
    return asyncio.run(OpenAIHelper.chat_async(*args, **kwargs))


def streamed(client, messages, **kwargs):
    args = (messages, "gpt-x", API_KEY, "org-1")
    if client == "blocking":
        return list(OpenAIHelper.chat(*args, stream=True, **kwargs))

    async def collect():
        deltas = await OpenAIHelper.chat_async(*args, stream=True, **kwargs)
        return [d async for d in deltas]

    return asyncio.run(collect())


class _AsyncPieces:
    """The async client's deltas taken one at a time from synchronous code, on an event loop of their own."""

    def __init__(self, args, kwargs):
        self._loop = asyncio.new_event_loop()
        self._deltas = self._loop.run_until_complete(OpenAIHelper.chat_async(*args, stream=True, **kwargs))

    def __iter__(self):
        return self

    def __next__(self):
        try:
            return self._loop.run_until_complete(self._deltas.__anext__())
        except StopAsyncIteration:
            raise StopIteration from None

    def close(self):
        self._loop.run_until_complete(self._deltas.aclose())
        self._loop.close()


def pieces(client, messages, **kwargs):
    """The deltas of a streamed answer as an iterator with close(), for either client."""
    args = (messages, "gpt-x", API_KEY, "org-1")
    if client == "blocking":
        return OpenAIHelper.chat(*args, stream=True, **kwargs)
    return _AsyncPieces(args, kwargs)
