"""What importing core_types does: globals, folders from HOME, the worker marker."""
import json
import os

import pytest

import halvoracore.core_types as ct

MARKER = "/home/ubuntu/.halvora/halvoranode"


def test_globals_are_bound_in_load_order():
    names = [n for n in vars(ct) if not n.startswith("__")]
    assert names == [
        "os", "sys", "traceback", "datetime", "Enum", "Path", "List", "Optional", "Union",
        "CoreDef", "Err", "HLVCoreType", "HLVEng", "HLVFunction", "HLVConn", "HLVConnNames", "HLVConnIcons",
        "OPResultErrorCode", "OPResult", "ResourceAddress", "AWSResourceAddress", "HLVDocsPageUrl",
        "HLVFileType", "HlvDeserializer", "ModelType", "ModelAlgorithm",
    ]
    import datetime
    import typing
    assert ct.datetime is datetime.datetime and ct.Optional is typing.Optional and ct.os is os


LOAD_REPORT = """
import json, os, sys
import halvoracore.core_types as ct
d = ct.CoreDef
print(json.dumps({
    "modules": sorted(m for m in sys.modules if m.startswith("halvoracore")),
    "home_entries": os.listdir(os.environ["HOME"]),
    "paths": [d.WORKING_DIR, d.TEMP_FOLDER, d.TASKS_PATH, d.AUTOSAVE_PATH, d.SYNC_DOWNLOAD_FOLDER_IN_LOCAL,
              d.SYNC_UPLOAD_FOLDER_IN_LOCAL, d.MLFLOW_DEFAULT_DB, d.MLFLOW_DEFAULT_ARTIFACTS_DIR],
    "conn_str": d.MLFLOW_DEFAULT_CONN_STR,
    "node": [d.UPLOAD_FOLDER_IN_NODE, d.NODE_MODEL_CACHE_PATH, d.EXCEL_CACHE_ON_NODE],
}))
"""


@pytest.mark.parametrize("flags", [(), ("-O",)], ids=["plain", "optimized"])
def test_load_computes_folders_from_home_and_touches_nothing(python_child, tmp_path, flags):
    home = tmp_path / "my home" / "Jörg Ünal"
    home.mkdir(parents=True)
    report = json.loads(python_child(LOAD_REPORT, *flags, home=home).stdout)

    assert report["modules"] == ["halvoracore", "halvoracore.core_types"]
    assert report["home_entries"] == []
    h = str(home)
    assert report["paths"] == [
        f"{h}/halvora", f"{h}/.halvora/temp", f"{h}/.halvora/tasks", f"{h}/halvora/autosave",
        f"{h}/halvora/sync/download", f"{h}/halvora/sync/upload",
        f"{h}/halvora/mlflow/mlflow.db", f"{h}/halvora/mlflow/mlruns",
    ]
    assert report["conn_str"] == f"sqlite:///{h}/halvora/mlflow/mlflow.db"
    assert report["conn_str"].startswith("sqlite:////")
    assert report["node"] == ["/home/ubuntu/halvora/upload", "~/model_cache", "~/excel_cache"]


def test_worker_marker_is_tested_once_at_its_fixed_path(python_child, tmp_path):
    code = """
import json, os.path
seen = []
real = os.path.exists
os.path.exists = lambda p: seen.append(p) or True
import halvoracore.core_types as ct
os.path.exists = real
print(json.dumps([seen, ct.CoreDef.IS_COMPUTE_NODE]))
"""
    seen, is_node = json.loads(python_child(code, home=tmp_path).stdout)
    assert seen.count(MARKER) == 1
    assert is_node is True


@pytest.mark.skipif(os.path.exists(MARKER), reason="this machine carries the worker marker")
def test_without_marker_the_process_is_no_worker():
    assert ct.CoreDef.IS_COMPUTE_NODE is False


def test_home_that_cannot_be_found_fails_the_import(python_child):
    # The home look-up's error ends the import: raised as it is, or as the
    # direct cause of the loader's ImportError.
    code = """
import pathlib
def no_home(cls=None):
    raise RuntimeError("Could not determine home directory.")
pathlib.Path.home = classmethod(no_home)
try:
    import halvoracore.core_types
except Exception as e:
    failure = e if isinstance(e, RuntimeError) else e.__cause__
    print(type(failure).__name__, failure)
"""
    assert python_child(code).stdout.strip() == "RuntimeError Could not determine home directory."
