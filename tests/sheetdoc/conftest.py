import logging

import pytest


@pytest.fixture
def core_log(caplog):
    """caplog listening on the core area's logger itself, which may not propagate."""
    logger = logging.getLogger("halvora.core")
    logger.addHandler(caplog.handler)
    # The capturing handler is the session's, shared by every later test of
    # this process: its level goes back as it was.
    level = caplog.handler.level
    caplog.handler.setLevel(logging.WARNING)
    yield caplog
    caplog.handler.setLevel(level)
    logger.removeHandler(caplog.handler)
