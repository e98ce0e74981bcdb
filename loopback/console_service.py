"""A region's management console on a loopback HTTP server.

It speaks the console's REST API ("/console/api/...") and services API
("/services/api/...") with JSON bodies and bearer tokens.  Each area of the
API (login and tokens, workers, connections, hosting records, ...) keeps its
routes in a module of its own that registers them with @route of
`console_routes`, so the one fake console grows area by area.  A test reads
`requests` to see what was sent, sets `fail_next` to answer the next request
with a status of its own (a body of `ECHO`, there or in an area's refusals,
is an error page that shows the request back, as a debugging server does), and `deny_all` to answer 401 to
everything.
"""
import base64
import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

# The areas of the console API register their routes on import.
from . import console_connections, console_regions, console_workers  # noqa: F401
from .console_routes import ROUTES

ECHO = object()


def echo_page(headers, body):
    """An error page that shows the request: its body as sent, decoded and in
    base64, and its headers."""
    text = body.decode("utf-8", "replace")
    return {"error": "Server error while handling the request", "body": text,
            "form": {name: values[-1] for name, values in parse_qs(text, keep_blank_values=True).items()},
            "body_base64": base64.b64encode(body).decode(), "headers": headers}


class ConsoleRequest:
    """One request as the console saw it."""

    def __init__(self, method, path, query, headers, body, match):
        self.method, self.path, self.query = method, path, query
        self.headers, self.body, self.match = headers, body, match

    def json(self):
        return json.loads(self.body or b"null")

    @property
    def bearer(self):
        value = self.headers.get("Authorization", "")
        return value[len("Bearer "):] if value.startswith("Bearer ") else None


class FakeConsole:
    """Serves on 127.0.0.1 at a free port; `url` is its address."""

    def __init__(self):
        self.requests = []
        self.valid_tokens = set()   # bearer tokens the console accepts
        self.state = {}             # per-area records, keyed by area name
        self.fail_next = []         # (status, body) answers for the next requests
        self.deny_all = False
        self._lock = threading.Lock()
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), _handler_for(self))
        self._server.daemon_threads = True
        # A short poll lets close() return at once.
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.02,), daemon=True)
        self._thread.start()

    @property
    def host(self):
        return "127.0.0.1:%d" % self._server.server_address[1]

    @property
    def url(self):
        return "http://" + self.host

    def close(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(5)

    def authorized(self, request):
        return request.bearer is not None and request.bearer in self.valid_tokens

    def answer(self, method, target, headers, body):
        status, payload, *extra = self._answer(method, target, headers, body)
        return (status, echo_page(headers, body) if payload is ECHO else payload, *extra)

    def _answer(self, method, target, headers, body):
        parts = urlsplit(target)
        with self._lock:
            self.requests.append((method, parts.path))
            if self.fail_next:
                return self.fail_next.pop(0)
            if self.deny_all:
                return 401, {"detail": "Unauthorized"}
        for route_method, pattern, handler in ROUTES:
            match = pattern.match(parts.path)
            if route_method == method and match:
                request = ConsoleRequest(method, parts.path, parse_qs(parts.query), headers,
                                         body, match)
                return handler(self, request)
        return 404, {"detail": "Not found: " + parts.path}


def _handler_for(console):
    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def _serve(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            status, payload, *extra = console.answer(self.command, self.path, dict(self.headers), body)
            data = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
            self.send_response(status)
            for name, value in (extra[0] if extra else {}).items():
                self.send_header(name, value)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = _serve

    return Handler
