"""A stand-in for an OpenAI-compatible service: a loopback chat-completions endpoint that records what it is sent and
answers with a scripted status and body, streamed in chunks."""
import asyncio
import http.server
import json
import threading
import time

from halvoracore.llm_chat import OpenAIHelper

API_KEY = "sk-test-7f3a9c1e5b2d4068"


class ChatEndpoint:
    def __init__(self):
        self.received = []
        self.status = 200
        # bytes are sent as one chunk each; a number is a pause in seconds
        self.chunks = [json.dumps({"id": "r1", "usage": {"total_tokens": 7},
                                   "choices": [{"message": {"content": "hi"}}]}).encode()]
        self.content_type = "application/json"

    def reply(self, status=200, chunks=None, content_type="application/json"):
        self.status = status
        self.content_type = content_type
        if chunks is not None:
            self.chunks = chunks

    def stream(self, *parts):
        self.reply(200, list(parts), "text/event-stream")

    @property
    def last_body(self):
        return json.loads(self.received[-1]["body"])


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
                self.send_header("Transfer-Encoding", "chunked")
                self.send_header("Connection", "close")
                self.end_headers()
                for chunk in endpoint.chunks:
                    if isinstance(chunk, (int, float)):
                        time.sleep(chunk)
                        continue
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                    self.wfile.flush()
                self.wfile.write(b"0\r\n\r\n")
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
