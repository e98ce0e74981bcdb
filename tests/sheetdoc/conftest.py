import logging

import pytest


@pytest.fixture
def core_log(caplog):
    """caplog listening on the core area's logger itself, which may not propagate."""
    logger = logging.getLogger("halvora.core")
    logger.addHandler(caplog.handler)
    caplog.handler.setLevel(logging.WARNING)
    yield caplog
    logger.removeHandler(caplog.handler)
