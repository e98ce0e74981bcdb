"""What loading the module does, in a fresh interpreter per row."""
import json

import pytest

CHILD = r"""
import json, logging, os
from halvoracore import log_setup
core = logging.getLogger("halvora.core")
console = [h for h in core.handlers if type(h) is logging.StreamHandler]
files = [h for h in core.handlers if isinstance(h, logging.handlers.RotatingFileHandler)]
entries = log_setup.LogManager._log_conf_base_dict["loggers"]
print(json.dumps({
    "folder": os.path.isdir(os.path.join(os.path.expanduser("~"), ".halvora", "logs")),
    "console": [type(h.formatter).__name__ for h in console],
    "file": [[h.baseFilename, h.maxBytes, h.backupCount, h.mode] for h in files],
    "handler_lists": sorted({tuple(e["handlers"]) for e in entries.values()}),
    "root_handlers": len(logging.getLogger().handlers),
    "propagate": core.propagate,
    "disable": [log_setup.disable_file_logging_str, log_setup.disable_file_logging],
}))
"""


def load(python_child, tmp_path, env):
    proc = python_child(CHILD, home=tmp_path, env=env)
    lines = proc.stdout.splitlines()
    return json.loads(lines[-1]), lines[:-1]


@pytest.mark.parametrize("value", [None, "false", "False", "FALSE"])
def test_file_logging_on(python_child, tmp_path, value):
    env = {} if value is None else {"HLV_DISABLE_FILE_LOGGING": value}
    state, _ = load(python_child, tmp_path, env)
    log_file = str(tmp_path / ".halvora" / "logs" / "halvora.log")
    assert state["folder"] is True
    assert state["file"] == [[log_file, 20971520, 3, "a"]]
    assert state["handler_lists"] == [["default", "file"]]
    assert state["disable"] == [value, False]
    assert state["propagate"] is False and state["root_handlers"] == 2


@pytest.mark.parametrize("value", ["", "0", "no", "true", " false", "false "])
def test_file_logging_off(python_child, tmp_path, value):
    state, _ = load(python_child, tmp_path, {"HLV_DISABLE_FILE_LOGGING": value})
    assert state["folder"] is False
    assert state["file"] == []
    assert state["handler_lists"] == [["default"]]
    assert state["disable"] == [value, True]


@pytest.mark.parametrize("value, formatter", [
    (None, "JsonFormatter"), ("TRUE", "Formatter"), ("true", "Formatter"),
    ("1", "JsonFormatter"), ("yes", "JsonFormatter"), (" true", "JsonFormatter"),
])
def test_console_form_follows_interactive(python_child, tmp_path, value, formatter):
    env = {} if value is None else {"HLV_INTERACTIVE": value}
    state, _ = load(python_child, tmp_path, env)
    assert state["console"] == [formatter]


@pytest.mark.parametrize("env", [{"AIRFLOW_HOME": ""}, {"AIRFLOW_CTX_DAG_ID": "dag"}])
def test_inside_airflow_logging_is_left_alone(python_child, tmp_path, env):
    state, printed = load(python_child, tmp_path, env)
    assert printed == ["Skipping to configure custom logging since halvoracore is running inside Airflow. "
                       "Please view halvoracore logs using Airflow UI or other Airflow aware logging system"]
    assert state["console"] == [] and state["file"] == []
    assert state["folder"] is True
    assert state["propagate"] is True


def test_level_from_environment_and_files_at_load(python_child, tmp_path):
    (tmp_path / ".halvora").mkdir()
    (tmp_path / ".halvora" / "log_level.conf").write_text("  ERROR\n")
    (tmp_path / ".halvora" / "modules_log_level.conf").write_text("requests:DEBUG, my.lib : INFO")
    code = ("import logging; from halvoracore import log_setup\n"
            "print([logging.getLogger(n).level for n in ('halvora.core', 'halvora.core.sdk', 'requests', "
            "'my.lib', 'botocore')])")
    proc = python_child(code, home=tmp_path, env={"HLV_LOG_LEVEL": "DEBUG"})
    assert proc.stdout.splitlines()[-1] == "[10, 10, 10, 20, 30]"
    proc = python_child(code, home=tmp_path)
    assert proc.stdout.splitlines()[-1] == "[40, 40, 10, 20, 30]"


def test_unknown_stored_level_fails_the_import(python_child, tmp_path):
    proc = python_child("import halvoracore.log_setup", home=tmp_path, env={"HLV_LOG_LEVEL": "debug"}, check=False)
    assert proc.returncode != 0
    assert "Unknown level: 'debug'" in proc.stderr


def test_set_logging_level_reconfigures_the_process(python_child, tmp_path):
    code = ("import logging, os; from halvoracore import set_logging_level, Log, get_logger\n"
            "set_logging_level('ERROR', 'my.lib:DEBUG')\n"
            "set_logging_level('WARNING')\n"
            "lib = logging.getLogger('my.lib')\n"
            "print(get_logger(Log.CORE).level, lib.level, [type(h).__name__ for h in lib.handlers],\n"
            "      os.environ['HLV_LOG_LEVEL'], os.environ['HLV_MODULES_LOG_LEVEL'])")
    proc = python_child(code, home=tmp_path)
    assert proc.stdout.splitlines() == [
        "Changed logging level to: ERROR",
        "Updated modules level log using: my.lib:DEBUG",
        "Changed logging level to: WARNING",
        "30 10 ['StreamHandler', 'RotatingFileHandler'] WARNING my.lib:DEBUG",
    ]
    assert not (tmp_path / ".halvora" / "log_level.conf").exists()


LEVELS = r"""
import logging
from halvoracore import log_setup
print(logging.getLogger("halvora.core").level, logging.getLogger("requests").level)
"""
IGNORED = "Ignored {}: its value holds bytes that are not UTF-8 text; the level is read as if it were unset."


@pytest.mark.parametrize("names", [["HLV_LOG_LEVEL"], ["HLV_MODULES_LOG_LEVEL"],
                                   ["HLV_LOG_LEVEL", "HLV_MODULES_LOG_LEVEL"]])
def test_a_level_variable_that_is_not_text_gives_the_default(python_child, tmp_path, names):
    # os.environ keeps the byte 0xff of a value as the escape \udcff.
    env = {name: "requests:DEBUG\udcff" if "MODULES" in name else "DEBUG\udcff" for name in names}
    proc = python_child(LEVELS, home=tmp_path, env=env)
    assert proc.stdout.split() == ["20", "30"]
    assert sorted(proc.stderr.splitlines()) == sorted(IGNORED.format(name) for name in names)


DAMAGED = {
    "latin-1 text": ("requests:DEBUG,\nmodül:INFO\n".encode("latin-1"), 2),
    "a lone 0xff": (b"\xff", 1),
    "1 MB of garbage": (bytes(range(256)) * 4096, 2),
}


@pytest.mark.parametrize("name", ["log_level.conf", "modules_log_level.conf"])
@pytest.mark.parametrize("damage", DAMAGED)
def test_a_level_file_that_is_not_text_fails_the_import_naming_itself(python_child, tmp_path, name, damage):
    content, line = DAMAGED[damage]
    level_file = tmp_path / ".halvora" / name
    level_file.parent.mkdir()
    level_file.write_bytes(content)
    proc = python_child("import halvoracore.log_setup", home=tmp_path, check=False)
    assert proc.returncode != 0
    try:
        content.decode("utf-8")
    except UnicodeDecodeError as error:
        bare = f"UnicodeDecodeError: {error}"
    assert proc.stderr.splitlines()[-1] == f"{bare}, in line {line} of the level file {level_file}"
