"""The cloud model module, with stand-ins for the neighbours that cannot be imported yet."""
import importlib
import sys

import pytest

from tests.fakes.stand_ins import install_stand_ins

# Each neighbour the model imports at load, and the one name it takes.
_NEIGHBOURS = {"halvoracore.access_tokens": "K8sTokenManager", "halvoracore.wire_protocol": "SysCmd"}


@pytest.fixture(scope="session")
def cm():
    added = install_stand_ins(_NEIGHBOURS)
    try:
        yield importlib.import_module("halvoracore.cloud_model")
    finally:
        for module in added:
            sys.modules.pop(module, None)
