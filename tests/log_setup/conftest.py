import copy
import logging

import pytest

from halvoracore import log_setup
from halvoracore.log_setup import Log, LogManager


@pytest.fixture
def fresh_base():
    """A base configuration of our own, so generations leave the process's base alone."""
    base = copy.deepcopy(LogManager._log_conf_base_dict)
    base["loggers"] = {}
    return base


@pytest.fixture
def level_store(tmp_path, monkeypatch):
    """Level files in a temporary folder; the level variables are undone after the test."""
    for name in ("HLV_LOG_LEVEL", "HLV_MODULES_LOG_LEVEL"):
        # setenv then delenv: the undo removes whatever the test (or a setter) leaves behind.
        monkeypatch.setenv(name, "")
        monkeypatch.delenv(name)
    monkeypatch.setattr(LogManager, "_default_log_level_file", str(tmp_path / "log_level.conf"))
    monkeypatch.setattr(LogManager, "_modules_log_level_file", str(tmp_path / "modules_log_level.conf"))
    return tmp_path


@pytest.fixture
def no_file_logging(monkeypatch):
    monkeypatch.setattr(log_setup, "disable_file_logging", True)
