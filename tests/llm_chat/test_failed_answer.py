"""A failed answer is read only as far as its error text needs: a body of any size, or a small one that expands
without end, gives ConnectionError with its head, and one that trickles ends at the call's time limit."""
import tracemalloc

import pytest

from fakes.chat_endpoint import API_KEY, CLIENTS, streamed, whole
from halvoracore import core_settings
from halvoracore.llm_chat import OpenAIHelper

pytestmark = pytest.mark.timeout(120)

MB = 1048576
CUT_NOTE = "\n... (cut at the limit of 1048576 bytes: setting max_stream_line_mb of [network] in core.conf)"
PATHS = [(client, path) for client in CLIENTS for path in ("whole", "streamed")]


@pytest.fixture
def one_mb_bound(monkeypatch):
    monkeypatch.setattr(core_settings.CoreConf, "network__max_stream_line_mb", property(lambda self: 1))


def call(client, path, **kwargs):
    run = whole if path == "whole" else streamed
    return run(client, [{"content": "q"}], **kwargs)


def failure(client, path, **kwargs):
    with pytest.raises(ConnectionError) as failed:
        call(client, path, **kwargs)
    return str(failed.value)


@pytest.mark.parametrize("client, path", PATHS)
@pytest.mark.parametrize("status, framing", [(500, "chunked"), (400, "gzip"), (413, "deflate"), (502, "raw-deflate")])
def test_a_huge_error_body_is_cut_at_the_bound(endpoint, one_mb_bound, client, path, status, framing):
    endpoint.reply(status, [b"first"], framing=framing)
    failure(client, path)  # what the first call loads is not the answer's
    # 16 MB as it arrives, or some 30 KB that expand to 16 MB
    endpoint.reply(status, [b"E" * 65536] * 256, framing=framing)
    tracemalloc.start()
    try:
        text = failure(client, path)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 8 * MB, f"reading the error took {peak} bytes"
    head = f"Could not call OpenAI API ({status})\n"
    assert text.startswith(head) and text.endswith(CUT_NOTE)
    shown = text[len(head):-len(CUT_NOTE)]
    assert MB // 2 < len(shown) <= MB and shown == "E" * len(shown)


@pytest.mark.parametrize("client", CLIENTS)
@pytest.mark.parametrize("framing", ["gzip", "deflate", "raw-deflate", "trickle"])
def test_a_small_error_body_reads_as_sent_in_any_coding(endpoint, client, framing):
    endpoint.reply(400, [b'{"error": "n', "o wäy\"}".encode()], framing=framing)
    assert failure(client, "whole") == 'Could not call OpenAI API (400)\n{"error": "no wäy"}'


@pytest.mark.parametrize("client", CLIENTS)
@pytest.mark.parametrize("size, cut", [(MB, False), (MB + 1, True)])
def test_an_error_body_of_the_bound_is_whole_and_one_byte_more_is_cut(endpoint, one_mb_bound, client, size, cut):
    endpoint.reply(503, [b"E" * size], framing="length")
    text = failure(client, "whole")
    assert text.endswith(CUT_NOTE) == cut
    if not cut:
        assert text == "Could not call OpenAI API (503)\n" + "E" * size


@pytest.mark.parametrize("client", CLIENTS)
def test_a_key_at_the_cut_never_shows_in_part(endpoint, one_mb_bound, client):
    # the head ends inside the key, where no masking can know it
    body = b"E" * (MB - 8) + API_KEY.encode() + b"E" * MB
    endpoint.reply(401, [body], framing="close")
    text = failure(client, "whole")
    assert text.endswith(CUT_NOTE)
    assert API_KEY[:8] not in text and "EEEE" in text


@pytest.mark.parametrize("client, path", PATHS)
def test_a_trickling_error_body_ends_at_the_time_limit(endpoint, client, path):
    # a byte every quarter of a second for a minute; each read is well inside the time limit
    endpoint.reply(429, [b"x", 0.25] * 240, framing="close")
    with pytest.raises(TimeoutError) as failed:
        call(client, path, timeout_sec=2)
    url = OpenAIHelper.OPENAI_GPT_COMPLETION_URL
    assert str(failed.value) == f"The answer of {url} did not end within its time limit"
    assert endpoint.sent < 240
