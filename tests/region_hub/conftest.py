import datetime
import sys

import pytest

from halvoracore import core_settings
from tests.fakes import regions_neighbours
from tests.fakes.console_regions import hosts_area, regions_area, workers_fallback
from tests.fakes.console_service import FakeConsole
from tests.fakes.core_settings_keyring import MemoryKeyring

EMAIL = "ana@example.com"


@pytest.fixture(scope="session")
def _console_server():
    console = FakeConsole()
    yield console
    console.close()


@pytest.fixture
def console(_console_server):
    """The loopback console, emptied for each test."""
    console = _console_server
    console.requests.clear()
    console.valid_tokens.clear()
    console.state.clear()
    console.fail_next.clear()
    console.deny_all = False
    return console


@pytest.fixture
def area(console):
    return regions_area(console)


@pytest.fixture
def pods(console):
    return workers_fallback(console)


@pytest.fixture
def hosts(console):
    return hosts_area(console)


@pytest.fixture
def keyring_double(monkeypatch):
    double = MemoryKeyring()
    monkeypatch.setitem(sys.modules, "keyring", double)
    return double


@pytest.fixture
def settings(tmp_path, monkeypatch, keyring_double):
    """A settings singleton of its own over an empty home; `settings.file` is its core.conf."""
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    conf = core_settings.CoreConf()
    conf.file = home / ".halvora" / "core.conf"
    monkeypatch.setattr(core_settings, "core_settings_glbl", conf)
    return conf


class Clock:
    """The local clock the regions read: it moves only when told."""

    def __init__(self):
        self.at = datetime.datetime(2026, 3, 1, 9, 0, 0)

    def tick(self, seconds):
        self.at += datetime.timedelta(seconds=seconds)


@pytest.fixture
def clock(monkeypatch):
    clock = Clock()
    real = datetime.datetime

    class FakeDatetime(real):
        @classmethod
        def now(cls, tz=None):
            return clock.at if tz is None else real.now(tz)

    monkeypatch.setattr(datetime, "datetime", FakeDatetime)
    return clock


@pytest.fixture
def neighbours(monkeypatch):
    return regions_neighbours.install(monkeypatch)


@pytest.fixture
def region(console, area, settings, clock, neighbours):
    """A region of user "ana" on the loopback console, not saved in the settings."""
    from halvoracore.region_hub import Region

    refresh = area.add_user(EMAIL, password="pw", username="ana")
    return Region(console.url, EMAIL, "ana", refresh)


def pod(name, instance_id, memory_gb=8, state="RUNNING", size="small"):
    """One worker pod as the console lists it."""
    return {"name": name.lower(), "display_name": name, "instance_id": instance_id, "state": state,
            "container_image": "registry.example.com/worker:1",
            "wn_type": {"name": size, "cpu_cores": 2, "memory_gb": memory_gb}}


def saved_connections(console, *records):
    """The console's saved connections (console_connections keeps them by uuid)."""
    console.state["connections"] = {record["uuid"]: record for record in records}


def add_on_services(console, *records):
    console.state["services"] = list(records)
