"""Stand-ins for the package modules that core_settings loads, used only while
they are not built in this checkout."""
import enum
import importlib.util
import logging
import sys
import types


def _log_setup():
    module = types.ModuleType("halvoracore.log_setup")

    class Log(str, enum.Enum):
        CORE = "halvora.core"

    def get_logger(log):
        return logging.getLogger(log.value)

    module.Log, module.get_logger = Log, get_logger
    return module


def _core_types():
    module = types.ModuleType("halvoracore.core_types")

    class CoreDef:
        CONFIG_DIR = ".halvora"

    module.CoreDef = CoreDef
    return module


def install():
    import halvoracore

    for name, make in (("log_setup", _log_setup), ("core_types", _core_types)):
        full = f"halvoracore.{name}"
        if full not in sys.modules and importlib.util.find_spec(full) is None:
            sys.modules[full] = make()
            setattr(halvoracore, name, sys.modules[full])
