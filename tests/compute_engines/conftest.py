import logging
import types

import pytest

from fakes import engines_neighbours

engines_neighbours.install()

from halvoracore import compute_engines as ce  # noqa: E402

ENGINE_LOGGERS = ("halvora.core.engines", "halvora.core")


@pytest.fixture
def engine_log(caplog):
    """caplog at DEBUG on the engine loggers, whether or not they propagate."""
    added = []
    for name in ENGINE_LOGGERS:
        logger = logging.getLogger(name)
        caplog.set_level(logging.DEBUG, logger=name)
        if not logger.propagate:
            logger.addHandler(caplog.handler)
            added.append(logger)
    yield caplog
    for logger in added:
        logger.removeHandler(caplog.handler)


@pytest.fixture(autouse=True)
def fresh_engine_state(monkeypatch):
    """Every test starts as a fresh process would: no session, no engine."""
    for cls, name, value in ((ce.SparkHelper, "_singleton_session", None),
                             (ce.SparkHelper, "_executing_in_user_session", True),
                             (ce.DaskHelper, "_singleton_client", None),
                             (ce.RapidsDaskHelper, "_singleton_client", None),
                             (ce.EngineHelper, "_worker_singleton_dist_eng_conf", None)):
        monkeypatch.setattr(cls, name, value)


class Context(types.SimpleNamespace):
    """A run context whose facts a test sets directly."""


@pytest.fixture
def worker_ctx(monkeypatch):
    ctx = Context(is_k8s=True, is_worker=True, k8s_worker_node_instance_id="wn42", k8s_namespace="team-ns",
                  distributed_conf_dict=None)
    monkeypatch.setattr(ce, "run_context_glbl", ctx)
    return ctx
