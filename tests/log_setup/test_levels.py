import os

import pytest

from halvoracore import log_setup
from halvoracore.log_setup import LogManager

SYS = LogManager._sys_modules


@pytest.mark.parametrize("text, levels, new_names, reported", [
    ("", {}, [], []),
    ("requests:DEBUG,*:ERROR", {"requests": "DEBUG", "*": "ERROR"}, ["*"], []),
    ("  requests : DEBUG ,  urllib3:INFO  ", {"requests": "DEBUG", "urllib3": "INFO"}, [], []),
    ("my.lib:DEBUG,my.lib:ERROR", {"my.lib": "ERROR"}, ["my.lib", "my.lib"], []),
    ("a:DEBUG,,b,c:d:e, ,x:INFO,", {"a": "DEBUG", "x": "INFO"}, ["a", "x"], ["", "b", "c:d:e", "", ""]),
    ("Root:debug", {"Root": "debug"}, ["Root"], []),
])
def test_parse_modules_custom_log_levels(capsys, text, levels, new_names, reported):
    assert LogManager.parse_modules_custom_log_levels(text, SYS) == (levels, new_names)
    err = capsys.readouterr().err
    assert err.splitlines() == [f"Could not parse custom log conf: {e}" for e in reported]


def test_parse_without_text_reads_the_stored_list(level_store):
    os.environ["HLV_MODULES_LOG_LEVEL"] = "my.lib:INFO"
    assert LogManager.parse_modules_custom_log_levels(None, SYS) == ({"my.lib": "INFO"}, ["my.lib"])


@pytest.mark.parametrize("name, custom, default, is_sys, expected", [
    ("requests", {"requests": "DEBUG", "*": "ERROR"}, "INFO", True, "DEBUG"),
    ("botocore", {"requests": "DEBUG", "*": "ERROR"}, "INFO", True, "ERROR"),
    ("halvora.core", {"*": "ERROR"}, "INFO", False, "ERROR"),
    ("botocore", {}, "DEBUG", True, "WARNING"),
    ("urllib3.connectionpool", {"urllib3": "DEBUG"}, None, True, "WARNING"),
    ("halvora.core", {}, "DEBUG", False, "DEBUG"),
    ("halvora.core", {}, "", False, "CRITICAL"),
    ("halvora.core", {}, None, False, "CRITICAL"),
])
def test_level_rule(level_store, name, custom, default, is_sys, expected):
    os.environ["HLV_LOG_LEVEL"] = "CRITICAL"
    assert LogManager._get_log_level(name, custom, default, is_sys) == expected


@pytest.mark.parametrize("getter, setter, env, file_attr, fallback", [
    ("get_default_log_level", "set_default_log_level", "HLV_LOG_LEVEL", "_default_log_level_file", "INFO"),
    ("get_modules_log_level", "set_modules_log_level", "HLV_MODULES_LOG_LEVEL", "_modules_log_level_file", ""),
])
def test_stored_value_environment_then_file_then_fallback(level_store, getter, setter, env, file_attr, fallback):
    get, set_ = getattr(LogManager, getter), getattr(LogManager, setter)
    path = getattr(LogManager, file_attr)
    assert get() == fallback
    os.environ[env] = ""
    assert get() == fallback
    set_("DEBUG")
    assert (get(), os.path.exists(path)) == ("DEBUG", False)
    set_("ERROR", True)
    assert open(path).read() == "ERROR"
    os.environ[env] = ""
    with open(path, "w") as f:
        f.write("  WARNING\n")
    assert get() == "WARNING"
    set_("INFO", write_disk_file=False)
    assert (os.environ[env], open(path).read()) == ("INFO", "INFO")


def test_empty_level_file_reads_as_empty_text(level_store):
    open(LogManager._default_log_level_file, "w").close()
    assert LogManager.get_default_log_level() == ""


@pytest.mark.parametrize("args, message", [
    ((), "You must set log_level, modules_log_level or both"),
    ((None, ""), "You must set log_level, modules_log_level or both"),
    (("", ""), "You must set log_level, modules_log_level or both"),
    (("debug",), "Incorrect log level 'debug'. Must be one of DEBUG, INFO, WARNING, ERROR, CRITICAL"),
    (("Info", "my.lib:DEBUG"), "Incorrect log level 'Info'. Must be one of DEBUG, INFO, WARNING, ERROR, CRITICAL"),
])
def test_set_logging_level_rejects_before_storing(level_store, capsys, args, message):
    with pytest.raises(ValueError) as err:
        log_setup.set_logging_level(*args)
    assert str(err.value) == message
    assert "HLV_LOG_LEVEL" not in os.environ and "HLV_MODULES_LOG_LEVEL" not in os.environ
    assert capsys.readouterr().out == ""
    assert list(level_store.iterdir()) == []


@pytest.fixture
def reconfigured(monkeypatch):
    calls = []
    monkeypatch.setattr(LogManager, "configure_global_logger", staticmethod(lambda **kw: calls.append(kw)))
    return calls


@pytest.mark.parametrize("args, printed, env, call", [
    (("WARNING",), ["Changed logging level to: WARNING"], {"HLV_LOG_LEVEL": "WARNING"},
     {"default_log_level": "WARNING", "modules_custom_log_levels_str": ""}),
    ((None, "a:DEBUG"), ["Updated modules level log using: a:DEBUG"], {"HLV_MODULES_LOG_LEVEL": "a:DEBUG"},
     {"default_log_level": None, "modules_custom_log_levels_str": "a:DEBUG"}),
    (("ERROR", "a:x"), ["Changed logging level to: ERROR", "Updated modules level log using: a:x"],
     {"HLV_LOG_LEVEL": "ERROR", "HLV_MODULES_LOG_LEVEL": "a:x"},
     {"default_log_level": "ERROR", "modules_custom_log_levels_str": "a:x"}),
])
def test_set_logging_level_stores_prints_and_reconfigures(level_store, reconfigured, capsys, args, printed, env,
                                                          call):
    log_setup.set_logging_level(*args)
    assert capsys.readouterr().out.splitlines() == printed
    assert {k: os.environ[k] for k in env} == env
    assert reconfigured == [call]
    assert list(level_store.iterdir()) == []
