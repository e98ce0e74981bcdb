import enum

import pytest

from halvoracore import log_setup
from halvoracore.log_setup import Log, LogManager

SYS = ["root", "requests", "urllib3", "urllib3.connectionpool", "botocore", "pyspark", "py4j"]
AREAS = [area.value for area in Log]


def generate(base, **kw):
    args = dict(log_conf_base_dict=base, default_log_level=None, additional_sys_logs=None,
                additional_log_enum=None, modules_custom_log_levels_str="")
    args.update(kw)
    return LogManager.generate_log_conf_dict(**args)


def test_log_members_and_text_form():
    assert [(m.name, m.value) for m in Log] == [
        ("CORE", "halvora.core"), ("SDK", "halvora.core.sdk"), ("CLI", "halvora.core.cli"),
        ("WEB_SOCKET", "halvora.core.websocket"), ("ENGINES", "halvora.core.engines"),
        ("AIRFLOW", "halvora.core.airflow"), ("APPS", "halvora.core.apps"),
        ("LLM_CHAT", "halvora.core.llm_chat"), ("TEST", "halvora.core.test")]
    assert str(Log.SDK) == "halvora.core.sdk"


def test_get_logger_takes_any_enum_member_by_value():
    other = enum.Enum("Other", {"X": "halvora.core"})
    assert log_setup.get_logger(Log.CORE) is log_setup.get_logger(other.X)
    assert log_setup.get_logger(Log.CORE).name == "halvora.core"


def test_base_form(session_home):
    base = LogManager._log_conf_base_dict
    assert list(base) == ["version", "disable_existing_loggers", "formatters", "handlers", "loggers"]
    assert "root" not in base and base["version"] == 1 and base["disable_existing_loggers"] is False
    assert base["formatters"]["json_formatter"] == {"()": log_setup.JsonFormatter}
    assert list(base["handlers"]["default"]) == ["formatter", "class", "stream"]
    assert base["handlers"]["file"] == {
        "class": "logging.handlers.RotatingFileHandler", "formatter": "detailed_formatter",
        "filename": str(session_home / ".halvora" / "logs" / "halvora.log"),
        "maxBytes": 20971520, "backupCount": 3, "mode": "a"}


def test_first_generation_has_sixteen_entries(fresh_base, level_store):
    conf = generate(fresh_base, modules_custom_log_levels_str=None)
    assert list(conf["loggers"]) == SYS + AREAS
    assert [e["level"] for e in conf["loggers"].values()] == ["WARNING"] * 7 + ["INFO"] * 9
    assert all(e == {"handlers": ["default", "file"], "level": e["level"], "propagate": False}
               for e in conf["loggers"].values())
    assert conf is not fresh_base
    assert all(conf[k] is fresh_base[k] for k in ("formatters", "handlers", "loggers"))


def test_custom_and_additional_loggers(fresh_base, level_store):
    extra = enum.Enum("Extra", {"SAME": "halvora.core", "NEW": "team.jobs"})
    conf = generate(fresh_base, default_log_level="ERROR", additional_sys_logs=["halvora.core.apps", "boto3"],
                    additional_log_enum=extra, modules_custom_log_levels_str="my.lib:DEBUG,requests:INFO")
    loggers = conf["loggers"]
    assert list(loggers) == SYS + ["halvora.core.apps", "boto3", "my.lib"] + [
        a for a in AREAS if a != "halvora.core.apps"] + ["team.jobs"]
    assert {n: loggers[n]["level"] for n in ("requests", "boto3", "my.lib", "halvora.core.apps", "team.jobs")} == {
        "requests": "INFO", "boto3": "WARNING", "my.lib": "DEBUG", "halvora.core.apps": "ERROR",
        "team.jobs": "ERROR"}


def test_entries_and_forced_json_accumulate_in_the_base(fresh_base, level_store):
    fresh_base["handlers"]["default"]["formatter"] = "default"
    generate(fresh_base, modules_custom_log_levels_str="my.lib:DEBUG", force_json_formatter=True)
    conf = generate(fresh_base)
    assert conf["loggers"]["my.lib"]["level"] == "DEBUG"
    assert conf["handlers"]["default"]["formatter"] == "json_formatter"


def test_forcing_json_without_console_handler_is_reported(fresh_base, level_store, capsys):
    del fresh_base["handlers"]["default"]
    conf = generate(fresh_base, force_json_formatter=True)
    assert capsys.readouterr().out == "ERROR: Could not force formatter to json: 'default'\n"
    assert len(conf["loggers"]) == 16


def test_without_file_logging_entries_name_only_the_console(fresh_base, level_store, no_file_logging):
    conf = generate(fresh_base)
    assert {tuple(e["handlers"]) for e in conf["loggers"].values()} == {("default",)}


def test_base_without_loggers_fails(fresh_base, level_store):
    del fresh_base["loggers"]
    with pytest.raises(KeyError):
        generate(fresh_base)


def test_generation_parameters_are_required_but_none_is_accepted():
    with pytest.raises(TypeError):
        LogManager.generate_log_conf_dict(None, None, None, None)


@pytest.mark.parametrize("env", [{"AIRFLOW_HOME": ""}, {"AIRFLOW_CTX_DAG_ID": "d"}])
def test_inside_airflow_nothing_is_generated(monkeypatch, capsys, env):
    for name, value in env.items():
        monkeypatch.setenv(name, value)

    def fail(**kw):
        raise AssertionError("generated")

    monkeypatch.setattr(LogManager, "generate_log_conf_dict", staticmethod(fail))
    assert LogManager.configure_global_logger() is None
    LogManager.configure_global_logger()
    assert capsys.readouterr().out.count("running inside Airflow") == 2


def test_failing_airflow_check_is_reported_and_configures(monkeypatch, capsys):
    class Broken(dict):
        def __contains__(self, key):
            raise RuntimeError("no env")

    monkeypatch.setattr("os.environ", Broken())
    assert LogManager.skip_configuring() is False
    assert capsys.readouterr().err == "ERROR: Could not check to skip log conf. no env\n"


def test_caplog_sees_package_records_through_the_fixture(halvora_caplog):
    log_setup.get_logger(Log.CORE).warning("seen %d", 1)
    assert [r.getMessage() for r in halvora_caplog.records] == ["seen 1"]
