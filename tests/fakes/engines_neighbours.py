"""Stand-ins for the neighbouring modules the engines and snippets load by name.

Installed into sys.modules only while the real module cannot be imported, so
the tests switch to the real `core_types` as soon as it is built.
"""
import enum
import importlib
import sys
import types


class HLVEng(str, enum.Enum):
    AUTO = "AUTO"
    PANDAS = "PANDAS"
    DASK = "DASK"
    RAPIDS = "RAPIDS"
    RAPIDS_DASK = "RAPIDS_DASK"
    SPARK = "SPARK"

    def __str__(self):
        return self.value


class CoreDef:
    SPARKUI_PORT = 4040
    SPARK_DISTRIBUTED_DRIVER_PORT = 51100
    SPARK_EXECUTOR_OVERHEAD = 0.1
    SPARK_EXECUTOR_OVERHEAD_MIN_MB = 384
    DASK_DISTRIBUTED_CPU_UTILIZATION_MULTIPLIER = 0.8
    CORE_VERSION = "24.8.0"


def install():
    try:
        importlib.import_module("halvoracore.core_types")
    except ImportError:
        module = types.ModuleType("halvoracore.core_types")
        HLVEng.__module__ = CoreDef.__module__ = module.__name__
        module.HLVEng, module.CoreDef = HLVEng, CoreDef
        sys.modules[module.__name__] = module
