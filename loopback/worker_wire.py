"""What the loopback worker service and its areas share: the message framing
of the worker protocol and the registries of request handlers and stream parts.

The service (`worker_service`) and each area (`worker_nodes`, `worker_sheets`,
`worker_transfers`, `worker_process`) import this module; the service imports
the areas, so imports run one way.
"""
import json
import socket

import lz4.frame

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


# The worker's answers by request name.  Each area of the worker API keeps its
# handlers in a module of its own and registers them with @handles; the
# service imports the areas, so the one fake worker grows area by area.
HANDLERS = {}


def handles(*names):
    def register(handler):
        for name in names:
            HANDLERS[name] = handler
        return handler
    return register


# The parts of app-to-worker streams by the footer key that names their
# target, and what runs when such a stream ends.
PARTS = {}
STREAM_ENDS = []


def stores(key):
    def register(store):
        PARTS[key] = store
        return store
    return register


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
