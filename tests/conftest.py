"""Test isolation: every run gets its own HOME before halvoracore is imported."""
import os
import subprocess
import sys
import tempfile
import warnings
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parent.parent

# Point HOME (and the per-user folder below it) at a throw-away directory
# before any test module imports the package: module-level constants are
# computed from the home directory at import time.
_SESSION_HOME = Path(tempfile.mkdtemp(prefix="hlv-home-"))
os.environ["HOME"] = str(_SESSION_HOME)
os.environ["USERPROFILE"] = str(_SESSION_HOME)
for _name in [n for n in os.environ if n.startswith("HLV_")]:
    del os.environ[_name]
# Tests see the short console format, and the file log stays in the temp home.
os.environ.setdefault("HLV_INTERACTIVE", "true")
# Spark's Python workers run this interpreter, not whatever `python3` is first
# on the path (which may lack pandas).
os.environ.setdefault("PYSPARK_PYTHON", sys.executable)
# Nothing phones home from a test run: the report library's usage analytics,
# MLflow's and Streamlit's telemetry, and whatever honours DO_NOT_TRACK.
os.environ.update({"YDATA_PROFILING_NO_ANALYTICS": "True", "MLFLOW_DISABLE_TELEMETRY": "true",
                   "STREAMLIT_BROWSER_GATHER_USAGE_STATS": "false", "DO_NOT_TRACK": "true"})


@pytest.hookimpl(tryfirst=True)
def pytest_runtest_logreport(report):
    # Captured output may hold a file name that is not UTF-8 (its surrogates);
    # the parallel runner's workers send reports as UTF-8, so escape them.
    report.sections = [(title, text.encode("utf-8", "backslashreplace").decode("utf-8"))
                       for title, text in report.sections]


@pytest.fixture(autouse=True)
def _clean_hlv_env(monkeypatch):
    for name in [n for n in os.environ if n.startswith("HLV_") and n != "HLV_INTERACTIVE"]:
        monkeypatch.delenv(name)


def _pandas_options():
    """pandas' options as {"group.name": value}, or None before pandas is loaded."""
    if "pandas" not in sys.modules:
        return None
    from pandas._config import config

    flat = {}
    groups = [("", config._global_config)]
    while groups:
        prefix, group = groups.pop()
        for key, value in group.items():
            if isinstance(value, dict):
                groups.append((f"{prefix}{key}.", value))
            else:
                flat[prefix + key] = value
    return flat


@pytest.fixture(autouse=True)
def _pandas_options_restored():
    """pandas' options as they were before the test, whatever the test ran.

    They are process-wide, and a custom-code step turns the copy warning off
    for good, as users' code expects: a later test in the same worker must
    not see that, nor any other option a test set.
    """
    before = _pandas_options()
    yield
    after = _pandas_options()
    if after is None or after == before:
        return
    import pandas as pd

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # setting a deprecated option warns
        for key, value in (before or {}).items():
            if after.get(key, value) != value:
                pd.set_option(key, value)


def _order_line(config):
    seed = config.getoption("randomly_seed", None)
    if seed is None or not config.pluginmanager.hasplugin("randomly"):
        return None
    return f"tests in random order, seed {seed}; again in this order: PYTEST_ADDOPTS=--randomly-seed={seed}"


@pytest.hookimpl(trylast=True)
def pytest_sessionstart(session):
    # The seed is the controller's (xdist hands it to every worker, which
    # collect the same order); a quiet run shows no report header, so say it here.
    line = _order_line(session.config)
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if line and reporter is not None and not hasattr(session.config, "workerinput"):
        reporter.write_line(line)


def pytest_terminal_summary(terminalreporter, config):
    line = _order_line(config)
    if line:
        terminalreporter.write_line(line)


@pytest.fixture(scope="session")
def httpserver_listen_address():
    """pytest-httpserver on 127.0.0.1 and a free port, never a name that may resolve elsewhere."""
    return ("127.0.0.1", 0)


@pytest.fixture(scope="module")
def ps():
    """pandas-on-Spark over one small local session, stopped after the module."""
    import pyspark.pandas
    import pyspark.sql

    builder = pyspark.sql.SparkSession.builder.master("local[1]").appName("tableops-steps")
    # The driver listens on loopback only: nothing of a test reaches past this machine.
    for key, value in {"spark.driver.memory": "512m", "spark.sql.shuffle.partitions": "1",
                       "spark.ui.enabled": "false", "spark.driver.host": "127.0.0.1",
                       "spark.driver.bindAddress": "127.0.0.1"}.items():
        builder = builder.config(key, value)
    session = builder.getOrCreate()
    yield pyspark.pandas
    session.stop()


@pytest.fixture
def session_home():
    """The HOME that the package saw when it was imported in this process."""
    return _SESSION_HOME


def run_python(code, *flags, home=None, env=None, check=True):
    """Runs `code` in a fresh interpreter with the checkout importable.

    For behaviour at module load: environment read at import, -O, HOME.
    """
    child_env = {k: v for k, v in os.environ.items() if not k.startswith("HLV_")}
    child_env["PYTHONPATH"] = os.pathsep.join([str(REPO), str(REPO / "tests" / "common_probe")])
    if home is not None:
        child_env["HOME"] = str(home)
        child_env["USERPROFILE"] = str(home)
    child_env.update(env or {})
    proc = subprocess.run([sys.executable, *flags, "-c", code], capture_output=True, text=True,
                          env=child_env, timeout=120)
    if check and proc.returncode != 0:
        raise AssertionError(f"child failed ({proc.returncode}):\n{proc.stdout}\n{proc.stderr}")
    return proc


@pytest.fixture
def python_child():
    return run_python


@pytest.fixture
def halvora_caplog(caplog, monkeypatch):
    """caplog for the package's loggers.

    The logging configuration stops propagation at every area logger, so
    records never reach the root logger where caplog listens; let them
    through for the test.
    """
    import logging

    from halvoracore.log_setup import Log

    for area in Log:
        monkeypatch.setattr(logging.getLogger(area.value), "propagate", True)
    return caplog
