"""A streamed answer reaches the caller event by event, however the service frames its body, and one line
cannot grow past its bound."""
import threading

import pytest

from fakes.chat_endpoint import CLIENTS, delta, pieces
from halvoracore import core_settings

pytestmark = pytest.mark.timeout(60)

LIMIT_TEXT = ("A line of the streamed answer is longer than the limit of 1048576 bytes "
              "(setting max_stream_line_mb of [network] in core.conf)")


@pytest.fixture
def one_mb_lines(monkeypatch):
    monkeypatch.setattr(core_settings.CoreConf, "network__max_stream_line_mb", property(lambda self: 1))


@pytest.fixture
def gate():
    """Holds the rest of a body back until the test has seen the first event."""
    opened = threading.Event()
    yield opened
    opened.set()


@pytest.mark.parametrize("client", CLIENTS)
@pytest.mark.parametrize("framing", ["chunked", "close", "length", "trickle", "gzip"])
def test_each_event_is_delivered_before_the_next_is_sent(endpoint, gate, client, framing):
    endpoint.stream(delta(role="assistant"), delta(content="first"), gate, delta(content="second"),
                    b"data: [DONE]\n", framing=framing)
    got = pieces(client, [{"content": "q"}])
    try:
        assert next(got) == "first"
        assert endpoint.sent < 3, "the first event waited for the rest of the body"
        gate.set()
        assert list(got) == ["second"]
    finally:
        got.close()


@pytest.mark.parametrize("client", CLIENTS)
@pytest.mark.parametrize("framing", ["chunked", "close"])
def test_a_stream_that_never_ends_delivers_as_it_goes(endpoint, client, framing):
    endpoint.stream(framing=framing, then_forever=[delta(content="tick"), 0.2])
    got = pieces(client, [{"content": "q"}])
    try:
        assert [next(got) for _ in range(3)] == ["tick"] * 3
    finally:
        got.close()


@pytest.mark.parametrize("client", CLIENTS)
@pytest.mark.parametrize("framing", ["chunked", "close"])
def test_an_endless_line_fails_at_its_bound(endpoint, one_mb_lines, client, framing):
    endpoint.stream(delta(content="before"), b"data: ", framing=framing, then_forever=[b"x" * 65536])
    got = pieces(client, [{"content": "q"}])
    try:
        assert next(got) == "before"
        with pytest.raises(ValueError) as failed:
            next(got)
        assert str(failed.value) == LIMIT_TEXT
    finally:
        got.close()


def _line_of(size):
    head = b'data: {"choices": [{"delta": {"content": "big"}}]}'
    return head + b" " * (size - len(head))


@pytest.mark.parametrize("client", CLIENTS)
@pytest.mark.parametrize("size, fails", [(1048576, False), (1048577, True)])
def test_a_line_of_the_bound_passes_and_one_byte_more_fails(endpoint, one_mb_lines, client, size, fails):
    endpoint.stream(delta(content="a") + _line_of(size) + b"\r\n" + delta(content="b"))
    got = pieces(client, [{"content": "q"}])
    try:
        assert next(got) == "a"
        if fails:
            with pytest.raises(ValueError, match="max_stream_line_mb"):
                next(got)
        else:
            assert list(got) == ["big", "b"]
    finally:
        got.close()
