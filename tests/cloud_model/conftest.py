"""The cloud model module, with stand-ins for the neighbours that cannot be imported yet."""
import importlib
import sys
import types

import pytest

# Each neighbour the model imports at load, and the one name it takes.
_NEIGHBOURS = {"halvoracore.access_tokens": "K8sTokenManager", "halvoracore.wire_protocol": "SysCmd"}


@pytest.fixture(scope="session")
def cm():
    added = []
    for module, attr in _NEIGHBOURS.items():
        try:
            importlib.import_module(module)
        except ImportError:
            stand_in = types.ModuleType(module)
            setattr(stand_in, attr, type(attr, (), {}))
            sys.modules[module] = stand_in
            added.append(module)
    try:
        yield importlib.import_module("halvoracore.cloud_model")
    finally:
        for module in added:
            sys.modules.pop(module, None)
