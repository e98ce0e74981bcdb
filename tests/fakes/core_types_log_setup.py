"""A stand-in for halvoracore.log_setup: Log.CORE and get_logger, nothing configured."""
import logging
import types
from enum import Enum


class Log(str, Enum):
    CORE = "halvora.core"


def make_module():
    module = types.ModuleType("halvoracore.log_setup")
    module.Log = Log
    module.get_logger = lambda log: logging.getLogger(log.value)
    return module
