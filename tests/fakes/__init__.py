"""Our stand-ins for the platform.

The console and the worker live in the top-level `loopback` package, which
the examples share; they keep their names here, as the very same modules.
"""
import importlib
import sys

_SHARED = ("console_routes", "console_service", "console_connections", "console_regions", "console_workers", "worker_wire", "worker_service",
           "worker_nodes", "worker_sheets", "worker_transfers", "worker_process", "front_door")

for _name in _SHARED:
    _module = importlib.import_module("loopback." + _name)
    sys.modules[f"{__name__}.{_name}"] = _module
    globals()[_name] = _module
