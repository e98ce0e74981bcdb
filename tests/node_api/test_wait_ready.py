"""Waiting for a new worker, on a fake clock: no real sleep happens."""
import copy
import logging
import time

import pytest

from halvoracore.cloud_model import NodeState
from halvoracore.core_types import OPResult
from halvoracore.util import OSHelper

from tests.fakes.stand_ins import for_this_thread
from .conftest import make_node

NOT_REACHED = "Could not connect to Worker.\n"


@pytest.fixture
def clock(monkeypatch):
    """time.monotonic and time.sleep of a clock that only sleeps move on."""
    class Clock:
        now = 1000.0
        sleeps = []

        def sleep(self, seconds):
            self.sleeps.append(seconds)
            self.now += seconds

    fake = Clock()
    monkeypatch.setattr("time.monotonic", for_this_thread(lambda: fake.now, time.monotonic))
    monkeypatch.setattr("time.sleep", for_this_thread(fake.sleep, time.sleep))
    return fake


@pytest.fixture
def log(halvora_caplog):
    halvora_caplog.set_level(logging.DEBUG, logger="halvora.core")
    return halvora_caplog


def lines(caplog, level=None):
    return [r.getMessage() for r in caplog.records
            if r.name == "halvora.core" and (level is None or r.levelno == level)]


class Cloud:
    """The node's record as each refresh of the region lists it: a state
    (None: not listed), or a (state, ready) pair; the last one stays."""

    def __init__(self, cloud, region, states, address="10.0.0.9", refresh_secs=0, clock=None):
        self.cloud, self.region, self.states = cloud, region, list(states)
        self.node = make_node(region, 443, instance_id="i-new", address=address)
        self.refreshes = 0
        cloud.on_refresh = self.refresh
        self.refresh_secs, self.clock = refresh_secs, clock

    def refresh(self, region):
        self.refreshes += 1
        if self.clock:
            self.clock.now += self.refresh_secs
        entry = self.states.pop(0) if len(self.states) > 1 else self.states[0]
        state, ready = entry if isinstance(entry, tuple) else (entry, False)
        listed = []
        if state is not None:
            node = copy.deepcopy(self.node)
            node.state, node.ready = state, ready
            listed.append(node)
        self.cloud.lists[region.hash_key] = [make_node(region, 443, instance_id="other")] + listed


@pytest.fixture
def pings(api, monkeypatch):
    """Scripted ping answers (an OPResult or an exception); the last one stays."""
    class Pings:
        answers, sockets = [OPResult(success=True)], []

        def __call__(self, node_socket):
            self.sockets.append(node_socket)
            answer = self.answers.pop(0) if len(self.answers) > 1 else self.answers[0]
            if isinstance(answer, Exception):
                raise answer
            return (0.25 if answer.success else None), answer

    fake = Pings()
    monkeypatch.setattr(api, "ping", fake)
    return fake


def wait(api, region, **kwargs):
    return api.wait_until_node_to_be_ready(region, "i-new", **kwargs)


@pytest.mark.parametrize("kwargs, first_sleep, line", [
    ({}, 30, "Waiting 30 secs for new Worker to be running"),
    ({"initial_wait_secs": 3}, 3, "Waiting 3 secs for new Worker to be running"),
    ({"initial_wait_secs": 0}, None, None),
    ({"initial_wait_secs": -5}, None, None),
    ({"initial_wait_secs": 10, "wait_until_cloud_provider_ready": True}, None, None),
])
def test_initial_wait(api, cloud, region, clock, pings, log, kwargs, first_sleep, line):
    Cloud(cloud, region, [NodeState.RUNNING])
    assert wait(api, region, **kwargs) is True
    assert clock.sleeps == ([first_sleep] if first_sleep else [])
    assert [m for m in lines(log) if m.startswith("Waiting ")] == ([line] if line else [])


def test_running_at_first_poll_pings_at_once(api, cloud, region, clock, pings, log):
    listing = Cloud(cloud, region, [NodeState.RUNNING])
    assert wait(api, region, initial_wait_secs=0) is True
    assert clock.sleeps == [] and listing.refreshes == 2  # the poll, then the refresh that shares readiness
    assert pings.sockets[0].client_timeout_sec == 2 and pings.sockets[0].node.ready is True
    assert "New Worker is Running" in lines(log) and "Pinged new node. Ping time: 0.25" in lines(log)
    assert not any(m.startswith("Waiting for ") for m in lines(log))


@pytest.mark.parametrize("waiting", [NodeState.STARTING, NodeState.PENDING, NodeState.CAPACITY_NOT_AVAILABLE, None])
def test_starting_states_keep_polling(api, cloud, region, clock, pings, waiting):
    listing = Cloud(cloud, region, [waiting] * 4 + [NodeState.RUNNING])
    assert wait(api, region, initial_wait_secs=0) is True
    assert clock.sleeps == [3, 3, 3, 3] and listing.refreshes == 6


@pytest.mark.parametrize("ending", [NodeState.STOPPED, NodeState.TERMINATED, NodeState.FAILED,
                                    NodeState.UNKNOWN, NodeState.SHUTTING_DOWN, NodeState.STOPPING])
def test_ending_state_gives_up_at_once(api, cloud, region, clock, pings, log, ending):
    Cloud(cloud, region, [ending])
    assert wait(api, region, initial_wait_secs=0) is False
    assert clock.sleeps == [] and pings.sockets == []
    assert lines(log)[-1].startswith("Worker not starting, running, pending or capacity provisioning.")


def test_never_listed_polls_200_times(api, cloud, region, clock, pings, log):
    listing = Cloud(cloud, region, [None])
    assert wait(api, region, initial_wait_secs=0) is False
    assert listing.refreshes == 200 and clock.sleeps == [3] * 200
    waited = [m for m in lines(log) if m.startswith("Waiting for ")]
    assert len(waited) == 160 and waited[0] == "Waiting for 120.0 seconds for the Worker to start.. "
    assert lines(log, logging.ERROR) == [NOT_REACHED]


def test_slow_polls_time_out_after_1200_seconds(api, cloud, region, clock, pings, log):
    listing = Cloud(cloud, region, [NodeState.PENDING], refresh_secs=57, clock=clock)
    assert wait(api, region, initial_wait_secs=0) is False
    assert listing.refreshes == 21  # 60 s a poll: 1197 s at the end of the 20th
    timed_out = [r for r in log.records if r.getMessage() == "Could not reach node."]
    assert timed_out and timed_out[0].exc_info[0] is TimeoutError
    assert str(timed_out[0].exc_info[1]) == "Waited for too long for the Worker to start. Timing out"


@pytest.mark.parametrize("mac, tail", [(True, "run Install Certificates.command"),
                                       (False, "Install SSL certificates")])
def test_certificate_failure_reaches_the_caller(api, cloud, region, clock, pings, monkeypatch, mac, tail):
    monkeypatch.setattr(OSHelper, "is_mac", staticmethod(lambda: mac))
    Cloud(cloud, region, [NodeState.RUNNING])
    pings.answers = [OPResult(error=True, msg="x", details="[SSL: CERTIFICATE_VERIFY_FAILED] certificate")]
    with pytest.raises(ConnectionError) as raised:
        wait(api, region, initial_wait_secs=0)
    assert str(raised.value) == ("SSL certificate failure. You computer does not have up to date ssl certificates."
                                 "\n\nYu can install Python and then " + tail)
    assert len(pings.sockets) == 1 and clock.sleeps == []


def test_a_raising_ping_counts_as_failed_and_is_tested_for_certificates(api, cloud, region, clock, pings, log):
    Cloud(cloud, region, [NodeState.RUNNING])
    pings.answers = [OSError("timed out"), OSError("CERTIFICATE_VERIFY_FAILED")]
    with pytest.raises(ConnectionError):
        wait(api, region, initial_wait_secs=0)
    failed = [r for r in log.records if r.getMessage() == "Could not ping."]
    assert len(failed) == 2 and failed[0].exc_info[0] is OSError and clock.sleeps == [3]


def test_node_gone_while_pinging_is_noticed_at_the_third_failure(api, cloud, region, clock, pings, log):
    Cloud(cloud, region, [NodeState.RUNNING, NodeState.TERMINATED])
    pings.answers = [OPResult(error=True, msg="refused")]
    assert wait(api, region, initial_wait_secs=0) is False
    assert len(pings.sockets) == 3 and clock.sleeps == [3, 3, 3]
    assert lines(log, logging.INFO) == [
        "Worker not running. user probably terminated/stopped before it became available"]


def test_failed_pings_but_the_refresh_found_it_ready(api, cloud, region, clock, pings):
    listing = Cloud(cloud, region, [NodeState.RUNNING, (NodeState.RUNNING, True)])
    pings.answers = [OPResult(error=True, msg="refused")]
    assert wait(api, region, initial_wait_secs=0) is True
    assert len(pings.sockets) == 200 and listing.refreshes == 1 + 66 + 1


def test_failed_pings_end_with_the_last_result(api, cloud, region, clock, pings, log):
    Cloud(cloud, region, [NodeState.RUNNING])
    pings.answers = [OPResult(error=True, msg="refused", details="port closed")]
    assert wait(api, region, initial_wait_secs=0) is False
    assert lines(log, logging.ERROR)[-1] == NOT_REACHED + "refused\nDetails: port closed"


@pytest.mark.parametrize("answer", ["fails", "succeeds"])
def test_custom_vpc_worker(api, cloud, region, clock, pings, answer):
    Cloud(cloud, region, [NodeState.RUNNING], address="ip-10-0-0-9.ec2.internal")
    if answer == "succeeds":
        assert wait(api, region, initial_wait_secs=0) is True
        return
    pings.answers = [OPResult(error=True, msg="refused")]
    with pytest.raises(ConnectionError) as raised:
        wait(api, region, initial_wait_secs=0)
    message = str(raised.value)
    assert message.startswith("Could not connect to the Worker.\nYou are using a custom VPC")
    assert message.endswith("update core.conf file directly.\nPrivate DNS address: ip-10-0-0-9.ec2.internal\n")


def test_node_list_lock_timeout_gives_false(api, cloud, region, clock, pings, log):
    Cloud(cloud, region, [NodeState.RUNNING])
    cloud.lock_timeout = 0.01
    with cloud.node_list_lock:
        assert wait(api, region, initial_wait_secs=0) is False
    failed = [r for r in log.records if r.getMessage() == "Could not reach node."]
    assert failed and failed[0].exc_info[0] is TimeoutError
