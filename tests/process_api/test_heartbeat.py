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
    """The heartbeat's wake event on a fake wall clock: each wait moves the time on by its timeout,
    and `on_sleep(n)` runs after the n-th wait; `set()` wakes the heartbeat as a kill does."""

    def __init__(self, monkeypatch):
        self.t = datetime.datetime.now()
        self.sleeps = []
        self.on_sleep = lambda n: None
        self.woken = False
        clock = self

        class FakeDateTime(datetime.datetime):
            @classmethod
            def now(cls, tz=None):
                return clock.t

        monkeypatch.setattr("datetime.datetime", FakeDateTime)

    def wait(self, seconds):
        self.t += datetime.timedelta(seconds=seconds)
        self.sleeps.append(seconds)
        self.on_sleep(len(self.sleeps))
        return self.woken

    def set(self):
        self.woken = True

    def is_set(self):
        return self.woken


@pytest.fixture
def clock(monkeypatch, loaded):
    clock = Clock(monkeypatch)
    loaded._heart_beat_wake = clock
    return clock


def stop_after(proc, clock, beats):
    """The handle dies during the wait that follows the given number of beats."""
    clock.on_sleep = lambda n: setattr(proc, "alive", n <= beats)


def refusals(count):
    return [[frame(NO_BODY, result_footer("error", "gone"))] for _ in range(count)]


def test_an_idle_socket_gets_one_heartbeat_per_period_and_none_once_dead(loaded, worker, clock):
    stop_after(loaded, clock, 3)
    loaded._heartbeat()
    assert clock.sleeps == [60, 60, 60, 60] and worker.heartbeats == 3 and loaded._heart_beat_failure_count == 0


def test_a_wake_ends_the_heartbeat_without_a_beat(loaded, worker, clock):
    clock.on_sleep = lambda n: n == 2 and clock.set()
    loaded._heartbeat()
    assert len(clock.sleeps) == 2 and worker.heartbeats == 1 and loaded.alive is True


@pytest.mark.parametrize("idle, beats", [(59.9, 0), (60.0, 1), (75.0, 1)])
def test_recent_traffic_needs_no_heartbeat(loaded, worker, clock, idle, beats):
    def traffic(n):
        loaded.sheetmgr.node_socket.last_request_time = clock.t - datetime.timedelta(seconds=idle)
        loaded.alive = n == 1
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
        stop_after(loaded, clock, 1)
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
    assert len(clock.sleeps) == 17 and loaded._heart_beat_failure_count == 10 and GIVE_UP not in sdk(caplog)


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
    """A heartbeat whenever the socket has been free for a millisecond, while two threads send with
    the briefest pauses."""
    import time

    from halvoracore.core_types import CoreDef

    monkeypatch.setattr(CoreDef, "PROC_HEART_BEAT_SEC", 0.001)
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


def heartbeats():
    return [t for t in threading.enumerate() if t.name == "process-heartbeat" and t.is_alive()]


def test_a_kill_ends_the_heartbeat_at_once_and_frees_the_handle(node, owner, csv_path):
    """The heartbeat of each killed handle ends within a second, not after its 60 s wait."""
    import time
    import weakref

    from halvoracore.process_api import Process

    before = len(heartbeats())
    procs = [Process(node, owner) for _ in range(3)]
    for proc in procs:
        proc.load({"conn_type": "WORKER_FILE", "file_path": csv_path})
    assert len(heartbeats()) == before + 3
    for proc in procs:
        proc.kill()
    deadline = time.monotonic() + 1
    while len(heartbeats()) > before and time.monotonic() < deadline:
        time.sleep(0.01)
    assert len(heartbeats()) == before
    freed = weakref.ref(procs[0])
    procs.clear()
    assert freed() is None


def test_deleting_a_dead_handle_says_and_sends_nothing(make_proc, loaded, worker, caplog):
    caplog.set_level(logging.DEBUG, "halvora.core.sdk")
    never_loaded = make_proc()
    loaded.kill()
    kills = len(worker.requests_named("KillProcess"))
    caplog.clear()
    for dead in (never_loaded, loaded):
        dead.__del__()
    assert sdk(caplog) == [] and len(worker.requests_named("KillProcess")) == kills


def test_deleting_a_live_handle_kills_it(loaded, worker, caplog):
    caplog.set_level(logging.INFO, "halvora.core.sdk")
    loaded.__del__()
    assert loaded.alive is False and len(worker.requests_named("KillProcess")) == 1
    assert sdk(caplog)[-1].startswith("Killed worker process id: ")
