import importlib
import logging
import sys
import threading
import types

import pytest


@pytest.fixture
def org_settings(monkeypatch):
    """org_settings over the real settings module, or a stand-in while that one is not built."""
    try:
        importlib.import_module("halvoracore.core_settings")
    except ImportError:
        monkeypatch.setitem(sys.modules, "halvoracore.core_settings",
                            types.SimpleNamespace(core_settings_glbl=object()))
    return importlib.import_module("halvoracore.org_settings")


@pytest.fixture
def started(monkeypatch):
    """Every thread configure_async starts, so a test can wait for it."""
    threads = []

    class Recorded(threading.Thread):
        def start(self):
            threads.append(self)
            super().start()

    monkeypatch.setattr(threading, "Thread", Recorded)
    return threads


def test_base_hook_does_nothing(org_settings):
    from halvoracore.config_types import HLVEnvironment

    center = org_settings.ConfigCenter()
    assert center._core_settings is sys.modules["halvoracore.core_settings"].core_settings_glbl
    assert center.logger is logging.getLogger("halvora.core")
    assert center._environment() is HLVEnvironment.APP
    assert center.configure(5) is None
    assert org_settings.ConfigCenter.__bases__ == (object,)
    assert org_settings.ConfigCenter.configure.__isabstractmethod__ is True


def test_base_configure_async_starts_a_thread_that_ends(org_settings, started):
    assert org_settings.ConfigCenter().configure_async() is None
    (thread,) = started
    thread.join(5)
    assert not thread.is_alive() and not thread.daemon
    assert thread.name.startswith("Thread-")


@pytest.mark.parametrize("call, args, expected", [
    ("refresh_async", (10,), 10),
    ("configure_async", (), None),
    ("configure_async", (3,), 3),
])
def test_override_runs_on_a_new_thread(org_settings, started, call, args, expected):
    seen = []

    class Center(org_settings.ConfigCenter):
        def configure(self, wait_before_running_in_secs=None):
            seen.append((wait_before_running_in_secs, threading.current_thread() is not threading.main_thread()))

    getattr(Center(), call)(*args)
    started[0].join(5)
    assert seen == [(expected, True)]


def test_error_on_the_thread_stays_there(python_child, tmp_path):
    code = """
import sys, types
try:
    import halvoracore.core_settings
except ImportError:
    sys.modules["halvoracore.core_settings"] = types.SimpleNamespace(core_settings_glbl=None)
from halvoracore.org_settings import ConfigCenter

class Center(ConfigCenter):
    def configure(self, wait_before_running_in_secs=None):
        raise RuntimeError("org settings unreachable")

Center().configure_async(1)
print("caller goes on")
"""
    proc = python_child(code, home=tmp_path)
    assert proc.stdout.splitlines()[-1] == "caller goes on"
    assert proc.stderr.rstrip().endswith("RuntimeError: org settings unreachable")


def test_thread_takes_the_daemon_setting_of_its_caller(org_settings, started):
    caller = threading.Thread(target=org_settings.ConfigCenter().configure_async, daemon=True)
    caller.start()
    caller.join(5)
    started[1].join(5)
    assert started[1].daemon is True
