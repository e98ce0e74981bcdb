"""The heartbeat on a fake clock, and the one socket that the heartbeat and
the caller's threads share."""
import datetime
import logging
import threading

import pytest

from fakes.worker_wire import NO_BODY, frame, result_footer
from halvoracore.wire_base import HLVRequest

from tests.process_api.conftest import sdk

GIVE_UP = "Process heartbeat failed too many times. Quitting heartbeat."


class Clock:
    """Wall time that moves only when the heartbeat sleeps on this test's thread; `on_sleep(n)` runs
    after the n-th sleep.  Other threads sleep for real."""

    def __init__(self, monkeypatch):
        import time

        self.t = datetime.datetime.now()
        self._me, self._real_sleep = threading.get_ident(), time.sleep
        self.sleeps = []
        self.on_sleep = lambda n: None
        clock = self

        class FakeDateTime(datetime.datetime):
            @classmethod
            def now(cls, tz=None):
                return clock.t

        monkeypatch.setattr("datetime.datetime", FakeDateTime)
        monkeypatch.setattr("time.sleep", self.sleep)

    def sleep(self, seconds):
        if threading.get_ident() != self._me:
            return self._real_sleep(seconds)
        self.t += datetime.timedelta(seconds=seconds)
        self.sleeps.append(seconds)
        self.on_sleep(len(self.sleeps))


@pytest.fixture
def clock(monkeypatch):
    return Clock(monkeypatch)


def stop_after(proc, clock, cycles):
    """The handle dies during the given cycle, which still runs to its end."""
    clock.on_sleep = lambda n: setattr(proc, "alive", n < cycles)


def refusals(count):
    return [[frame(NO_BODY, result_footer("error", "gone"))] for _ in range(count)]


def test_an_idle_socket_gets_one_heartbeat_per_period(loaded, worker, clock):
    stop_after(loaded, clock, 3)
    loaded._heartbeat()
    assert clock.sleeps == [60, 60, 60] and worker.heartbeats == 3 and loaded._heart_beat_failure_count == 0


@pytest.mark.parametrize("idle, beats", [(59.9, 0), (60.0, 1), (75.0, 1)])
def test_recent_traffic_needs_no_heartbeat(loaded, worker, clock, idle, beats):
    def traffic(n):
        loaded.sheetmgr.node_socket.last_request_time = clock.t - datetime.timedelta(seconds=idle)
        loaded.alive = False
    clock.on_sleep = traffic
    loaded._heartbeat()
    assert getattr(worker, "heartbeats", 0) == beats


def test_a_socket_busy_with_an_exchange_counts_as_used(loaded, worker, clock):
    held, done = threading.Event(), threading.Event()
    lock = loaded.sheetmgr.node_socket.exchange_lock

    def caller():
        with lock:
            held.set()
            done.wait(5)
    thread = threading.Thread(target=caller)
    thread.start()
    held.wait(5)
    try:
        stop_after(loaded, clock, 2)
        loaded._heart_beat_failure_count = 4
        loaded._heartbeat()
    finally:
        done.set()
        thread.join(5)
    assert getattr(worker, "heartbeats", 0) == 0 and loaded._heart_beat_failure_count == 4


def test_eleven_failures_in_a_row_end_the_heartbeat(loaded, worker, clock, caplog):
    caplog.set_level(logging.DEBUG, "halvora.core.sdk")
    worker.script.extend(refusals(11))
    loaded._heartbeat()
    assert len(clock.sleeps) == 11 and loaded.alive is False and sdk(caplog)[-1] == GIVE_UP
    loaded.kill()
    assert sdk(caplog)[-1] == "Process is already dead"


def test_a_success_resets_the_failure_count(loaded, worker, clock, caplog):
    caplog.set_level(logging.DEBUG, "halvora.core.sdk")
    worker.script.extend(refusals(5) + [[frame(NO_BODY, result_footer())]] + refusals(10))
    stop_after(loaded, clock, 16)
    loaded._heartbeat()
    assert loaded._heart_beat_failure_count == 10 and GIVE_UP not in sdk(caplog)


def test_no_socket_fails_every_cycle(loaded, clock):
    loaded.sheetmgr.node_socket = None
    loaded._heartbeat()
    assert len(clock.sleeps) == 11 and loaded.alive is False


def test_the_heartbeat_thread_is_a_daemon_started_once(make_proc, monkeypatch):
    from halvoracore.core_types import CoreDef

    monkeypatch.setattr(CoreDef, "PROC_HEART_BEAT_SEC", 0.01)
    proc = make_proc()
    proc.alive = True
    proc._start_heartbeat()
    proc._start_heartbeat()
    beats = [t for t in threading.enumerate() if t.name == "process-heartbeat"]
    assert len(beats) == 1 and beats[0].daemon
    proc.alive = False
    beats[0].join(2)
    assert not beats[0].is_alive()


class EchoRequest(HLVRequest):
    text: str = ""


def test_heartbeat_and_two_callers_on_one_socket_never_cross_replies(loaded, worker, monkeypatch):
    """A heartbeat whenever the socket is free, while two threads send with the briefest pauses."""
    import time

    from halvoracore.core_types import CoreDef

    monkeypatch.setattr(CoreDef, "PROC_HEART_BEAT_SEC", 0)
    socket = loaded.sheetmgr.node_socket
    crossed = []

    def caller(name):
        for i in range(60):
            text = f"{name}-{i}"
            result = socket.api_get_op_result(EchoRequest(text=text))
            if result.msg != text:
                crossed.append((text, result.msg))
            time.sleep(0.002)
    beat = threading.Thread(target=loaded._heartbeat, daemon=True)
    beat.start()
    callers = [threading.Thread(target=caller, args=(n,)) for n in "ab"]
    for thread in callers:
        thread.start()
    for thread in callers:
        thread.join(30)
    loaded.alive = False
    beat.join(5)
    assert crossed == [] and worker.heartbeats > 0 and loaded._heart_beat_failure_count == 0
