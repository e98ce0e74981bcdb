"""The keep-alive loop with scripted probes and a clock of its own."""
import logging

import pytest

from halvoracore.port_tunnel import TCPTunnel


class Script:
    """Scripted probe results; a run of ssh that the loop restarts is recorded, not started."""

    def __init__(self, t, tcp, http=(), on_run=None):
        self.tcp, self.http = list(tcp), list(http)
        self.passes, self.http_at, self.runs = 0, [], 0
        self.on_run = on_run
        t.test_tcp_connection = self._tcp
        t.test_http_connection = self._http
        t._connect_worker = self._run
        self.t = t

    def _tcp(self):
        self.passes += 1
        if not self.tcp:
            self.t.start_disconnect = True
            return False
        return self.tcp.pop(0)

    def _http(self):
        self.http_at.append(self.passes)
        return self.http.pop(0) if self.http else True

    def _run(self):
        self.runs += 1
        if self.on_run:
            self.on_run(self)


def tunnel():
    return TCPTunnel("jupyter_lab", "i-1", "w1", "/k.pem", 9000, 8888)


@pytest.fixture
def debug_log(halvora_caplog):
    halvora_caplog.set_level(logging.DEBUG, logger="halvora.core")
    return lambda: [r.getMessage() for r in halvora_caplog.records]


def test_http_tunnel_tests_http_every_sixth_pass(clock, debug_log):
    t = tunnel()
    script = Script(t, tcp=[True] * 20, http=[True] * 5)
    t._keep_alive_async()
    assert script.http_at == [0, 7, 13, 19]
    assert clock.sleeps[0] == 3 and set(clock.sleeps[1:]) == {5}
    assert t.keep_alive_thread_working is False and "HTTP connection detected" in debug_log()


def test_non_http_tunnel_tests_tcp_only(clock):
    t = tunnel()
    script = Script(t, tcp=[True] * 10, http=[False])
    t._keep_alive_async()
    assert script.http_at == [0] and t.is_http_connection is False


def test_failure_after_health_restarts_then_gives_up(clock, debug_log):
    t = tunnel()
    t.is_http_connection = False
    script = Script(t, tcp=[True] + [False] * 40)
    t._keep_alive_async()
    log = debug_log()
    assert log.count("Connection issue detected") == script.runs
    assert log[-1] == "Cannot reconnect tcp tunnel jupyter_lab for 120 seconds. Giving up"
    assert 120 < 5 * script.runs <= 130
    assert t.keep_alive_thread_working is True


def test_never_healthy_is_retried_until_disconnected(clock, debug_log):
    t = tunnel()
    t.is_http_connection = False
    script = Script(t, tcp=[False] * 60)
    t._keep_alive_async()
    assert script.runs == 60 and not any(m.startswith("Cannot reconnect") for m in debug_log())
    assert t.keep_alive_thread_working is False


def test_disconnect_during_a_pass_starts_no_new_ssh(clock, debug_log):
    t = tunnel()
    t.is_http_connection = False

    def disconnect_on_tcp():
        t.start_disconnect = True
        return False

    script = Script(t, tcp=[])
    t.test_tcp_connection = disconnect_on_tcp
    t._keep_alive_async()
    assert script.runs == 0 and debug_log().count("Connection issue detected") == 1
    assert t.keep_alive_thread_working is False
