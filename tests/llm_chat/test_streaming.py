import asyncio
import base64
import logging

import httpx
import pytest
import requests

from fakes.chat_endpoint import API_KEY, CLIENTS, data, delta, streamed
from halvoracore.llm_chat import OpenAIHelper


def logged(caplog):
    return [(r.name, r.levelname, r.getMessage()) for r in caplog.records]


@pytest.mark.parametrize("client", CLIENTS)
def test_stream_assembled_from_deltas(endpoint, halvora_caplog, client):
    accented = delta(content="é!")
    cut = accented.index("é".encode()) + 1  # inside the two bytes of é
    endpoint.stream(
        delta(role="assistant"),
        b": keep-alive comment\n\nevent: message\n",
        delta(content="Hel") + delta(content="lo"),
        accented[:cut], accented[cut:],
        b'data:{"choices": [{"delta": {"content": "no blank"}}]}\n',
        b'   data: {"choices": [{"delta": {"content": " spaced"}}]}  \r\n\r\n',
        delta(content=""), delta(content=None), data({"choices": [{"index": 0}]}), delta(),
        b'data: {"choices": [{"delta": {"content": " cr"}}]}\r',
        data({"choices": []}),
        b"data: [DONE]\n",
        b'data: {"choices": [{"delta": {"content": " tail"}}]}',
    )
    messages = [{"content": "q"}]
    assert streamed(client, messages) == ["Hel", "lo", "é!", " spaced", " cr", " tail"]
    assert endpoint.last_body["stream"] is True
    records = logged(halvora_caplog)
    assert [(name, level) for name, level, _ in records] == [("halvora.core.llm_chat", "ERROR")] * 2
    assert records[0][2].startswith("Unexpected error: ")
    assert records[1][2].startswith("Failed to decode JSON: Expecting value")
    assert records[1][2].endswith(". Line content: data: [DONE]")


@pytest.mark.parametrize("payload, logs", [
    (b"null", True), (b"true", True), (b"false", True), (b"5", True),
    (b'"has choices in it"', True), (b'"plain"', False),
    (b'["choices"]', True), (b"[1, 2]", False),
    (b'{"choices": [{"delta": "text"}]}', True), (b'{"choices": ["x"]}', True),
])
def test_payloads_of_an_unexpected_shape(endpoint, halvora_caplog, payload, logs):
    endpoint.stream(b"data: " + payload + b"\n", delta(content="after"))
    assert streamed("async", [{"content": "q"}]) == ["after"]
    records = logged(halvora_caplog)
    assert len(records) == int(logs)
    assert all(text.startswith("Unexpected error: ") for _, _, text in records)


def test_blocking_stream_logs_a_line_that_is_not_utf8(endpoint, halvora_caplog):
    endpoint.stream(b"data: \xff\xfe\n", delta(content="ok"))
    assert streamed("blocking", [{"content": "q"}]) == ["ok"]
    [(_, _, text)] = logged(halvora_caplog)
    assert text.startswith("Unexpected error: ")


def test_blocking_stream_sends_at_the_first_piece(endpoint):
    endpoint.stream(delta(content="a"), delta(content="b"))
    pieces = OpenAIHelper.chat([{"content": "q"}], "m", API_KEY, None, stream=True)
    assert endpoint.received == []
    assert next(pieces) == "a"
    assert len(endpoint.received) == 1
    pieces.close()


def test_async_stream_sends_at_the_first_item(endpoint):
    endpoint.stream(delta(content="a"), delta(content="b"))

    async def run():
        never = await OpenAIHelper.chat_async([{"content": "q"}], "m", API_KEY, None, stream=True)
        pieces = await OpenAIHelper.chat_async([{"content": "q"}], "m", API_KEY, None, stream=True)
        assert endpoint.received == []
        first = await pieces.__anext__()
        assert len(endpoint.received) == 1
        await pieces.aclose()
        del never
        return first

    assert asyncio.run(run()) == "a"
    assert len(endpoint.received) == 1


@pytest.mark.parametrize("client", CLIENTS)
def test_stream_with_failed_status_raises_at_the_first_item(endpoint, client):
    endpoint.reply(429, [b"slow ", b"down"], "text/event-stream")
    with pytest.raises(ConnectionError, match=r"^Could not call OpenAI API \(429\)\nslow down$"):
        streamed(client, [{"content": "q"}])


@pytest.mark.parametrize("client, error", [("blocking", requests.exceptions.ConnectionError),
                                           ("async", httpx.ReadTimeout)])
def test_pause_longer_than_the_timeout_ends_the_stream(endpoint, client, error):
    endpoint.stream(delta(content="a"), 0.25, delta(content="b"), 0.25, delta(content="c"), 1.5,
                    delta(content="late"))
    got = []

    def consume():
        if client == "blocking":
            for piece in OpenAIHelper.chat([{"content": "q"}], "m", API_KEY, None, timeout_sec=0.6, stream=True):
                got.append(piece)
            return

        async def run():
            pieces = await OpenAIHelper.chat_async([{"content": "q"}], "m", API_KEY, None, timeout_sec=0.6,
                                                   stream=True)
            async for piece in pieces:
                got.append(piece)

        asyncio.run(run())

    with pytest.raises(error):
        consume()
    assert got == ["a", "b", "c"]


def _key_forms():
    return [API_KEY, API_KEY[:8], API_KEY[-8:], base64.b64encode(API_KEY.encode()).decode()]


@pytest.mark.parametrize("client", CLIENTS)
def test_key_echoed_by_the_service_never_shows(endpoint, halvora_caplog, capfd, session_home, client):
    caplog = halvora_caplog
    caplog.set_level(logging.DEBUG)
    b64 = base64.b64encode(API_KEY.encode())
    # the key straddles the point where a long line is cut for the log
    long_line = b"data: " + b"y" * 186 + API_KEY.encode() + b"z" * 300 + b"\n"
    endpoint.stream(delta(content="a"), f'data: {{"echo": "Bearer {API_KEY}"\n'.encode(),
                    b'data: {"echo": "' + b64 + b'"\n', long_line, b"data: [DONE]\n")
    got = streamed(client, [{"content": "q"}])
    endpoint.reply(401, [f"bad key {API_KEY}".encode()])
    with pytest.raises(ConnectionError) as failed:
        streamed(client, [{"content": "q"}])
    assert got == ["a"]
    texts = [m for name, _, m in logged(caplog) if name == "halvora.core.llm_chat"]
    assert [t.split(" Line content: ")[1][:10] for t in texts] == ['data: {"ec', 'data: {"ec', "data: yyyy",
                                                                     "data: [DON"]
    assert texts[2].endswith("yyy***zzzzz ... (295 more characters)")
    out = capfd.readouterr()
    log_files = "".join(p.read_text(errors="replace") for p in (session_home / ".halvora").rglob("*.log*"))
    assert "Failed to decode JSON" in log_files
    places = {"log": caplog.text + repr([r.args for r in caplog.records]), "log file": log_files,
              "output": out.out + out.err, "error": str(failed.value), "result": repr(got)}
    for place, text in places.items():
        for form in _key_forms():
            assert form not in text, f"the {place} shows {form!r}"


def test_module_loads_without_the_http_clients(python_child):
    proc = python_child(
        "import sys, asyncio\n"
        "sys.modules['requests'] = None\n"
        "sys.modules['httpx'] = None\n"
        "from halvoracore.llm_chat import OpenAIHelper, HlvLangMessage\n"
        "HlvLangMessage(content='c')\n"
        "pieces = OpenAIHelper.chat([], 'm', 'k', None, stream=True)\n"
        "for call in (lambda: OpenAIHelper.chat([], 'm', 'k', None), lambda: next(pieces),\n"
        "             lambda: asyncio.run(OpenAIHelper.chat_async([], 'm', 'k', None))):\n"
        "    try:\n"
        "        call()\n"
        "    except ImportError as e:\n"
        "        print(type(e).__name__)\n")
    assert proc.stdout.split() == ["ModuleNotFoundError"] * 3
