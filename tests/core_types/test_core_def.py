"""The CoreDef table: kinds of values, list contents, order."""
from halvoracore.core_types import CoreDef

CONSTANTS = [(n, v) for n, v in vars(CoreDef).items() if n.isupper()]

FLOATS = {
    "RETRY_SEC_AFTER_CONNECTION_REFUSED": 1.0,
    "DASK_DISTRIBUTED_CPU_UTILIZATION_MULTIPLIER": 0.8,
    "LOW_DISK_WARNING_LEVEL_PERCENTAGE": 1.0,
    "LOW_MEMORY_WARNING_LEVEL_PERCENTAGE": 20.0,
    "SAMPLING_SIZE_INTERACTIVE_MEMORY_MULTIPLIER": 10.0,
    "SPARK_EXECUTOR_OVERHEAD": 0.1,
}


def test_plain_class_without_methods():
    assert CoreDef.__bases__ == (object,)
    assert not [n for n, v in vars(CoreDef).items() if callable(v)]


def test_numbers_keep_their_kinds():
    floats = {n: v for n, v in CONSTANTS if type(v) is float}
    assert floats == FLOATS
    bools = {n for n, v in CONSTANTS if type(v) is bool}
    assert bools == {"IS_COMPUTE_NODE", "SYNC_IGNORE_UNIX_HIDDEN_FILES"}
    kinds = {type(v) for _, v in CONSTANTS}
    assert kinds == {str, int, float, bool, list, dict}


def test_order_runs_from_version_to_spark_with_second_half_after_heartbeat():
    names = [n for n, _ in CONSTANTS]
    assert names[:6] == ["CORE_VERSION", "BUILD_DATE", "CONFIG_DIR", "WORKING_DIR", "NODE_HOME_PATH",
                         "IS_COMPUTE_NODE"]
    i = names.index("PROC_HEART_BEAT_STOP_AFTER_FAILS")
    assert names[i + 1] == "SDK_RELOAD_ADDONS_SEC"
    assert names[-1] == "SPARK_EXECUTOR_OVERHEAD_MIN_MB"
    assert len(names) == len(set(names))


def test_selected_values():
    assert (CoreDef.CORE_VERSION, CoreDef.BUILD_DATE) == ("24.8.0", "2024-09-12 18:20")
    assert list(CoreDef.EXT_SVC_DEFAULT_PORTS.items()) == [
        ("jupyter_lab", 9000), ("mlflow", 5500), ("sparkui", 4040), ("streamlit", 8501), ("vscode", 8080)]
    assert CoreDef.SYNC_IGNORED_FILE_TYPES == [".DS_Store", ".pyc", ".so"]
    assert CoreDef.REQUESTS_TO_SKIP_LOGGING == ["HeartBeat"]
    assert CoreDef.PREDICT_API_COMPRESSION_ALGOS == ["lz4", "zlib", "deflate", "gzip"]
    assert CoreDef.MAX_EXCEL_ROWS == 2 ** 20
    assert CoreDef.CLOUD_SECURITY_TOKEN_VALID_DURATION_SECS == 36 * 3600
    assert (CoreDef.LAUNCHING_NODE_PING_SLEEP_SEC, CoreDef.LOCK_DEFAULT_TIMEOUT_SEC) == (3, 3)


def test_algorithm_lists():
    lists = [CoreDef.MODEL_REGRESSION_ALGO_LIST, CoreDef.MODEL_CLASSIFICATION_ALGO_LIST,
             CoreDef.MODEL_ANOMALY_DETECTION_ALGO_LIST, CoreDef.MODEL_CLUSTERING_ALGO_LIST,
             CoreDef.MODEL_TIME_SERIES_ALGO_LIST]
    assert [len(x) for x in lists] == [25, 18, 12, 9, 31]
    for entries in lists:
        shorts = [e.split(" - ", 1)[0] for e in entries]
        assert all(" - " in e for e in entries)
        assert all(s == s.lower() and "-" not in s for s in shorts)
        assert len(shorts) == len(set(shorts))
    regression, classification = lists[0], lists[1]
    for shared in ("xgboost - Extreme Gradient Boosting", "lightgbm - Light Gradient Boosting Machine"):
        assert shared in regression and shared in classification
    assert regression[-1] == "catboost - CatBoost Regressor"
    assert classification[-1] == "catboost - CatBoost Classifier"
    assert lists[4][19] == "br_cds_dt - Bayesian Ridge w/ Cond. Deseasonalize & Deseasonalize & Detrending"
