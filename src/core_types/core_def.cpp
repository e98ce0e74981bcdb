/*
 * Builds the program's table of named constants as Python objects, in a fixed order. Five
 * functions each append a group of rows to one shared Table, and the finished rows are then moved
 * out to the caller. Some rows are computed from earlier ones, from the home folder or from a look
 * at the disk, so the order of rows matters and the result depends on the machine and user it runs
 * under.
 */
#include "core_types/core_def.hpp"

#include "common/pyutil.hpp"

namespace hlv::core_types {

namespace {

// An append-only list of name and value rows. A vector rather than a map keeps the order of
// writing, and nothing checks for duplicates: a name added twice leaves two rows in the result,
// while a lookup by name sees the first.
class Table {
public:
    void add(const char* name, py::object value) { rows_.emplace_back(name, std::move(value)); }
    void text(const char* name, const char* value) { add(name, py::str(value)); }
    void integer(const char* name, long long value) { add(name, py::int_(value)); }
    // Kept apart from integer() so that the Python type is chosen on purpose: real("X", 1.0) gives
    // the float 1.0, where integer("X", 1) gives the int 1.
    void real(const char* name, double value) { add(name, py::float_(value)); }
    void flag(const char* name, bool value) { add(name, py::bool_(value)); }
    // The result is a mutable Python list, so code that changes it in place changes it for every
    // holder of the same object.
    void texts(const char* name, std::initializer_list<const char*> values) {
        py::list items;
        for (const char* v : values) items.append(py::str(v));
        add(name, std::move(items));
    }
    // Finds only rows already added, which is why a row must come after those it is computed from.
    // A miss is a mistake in this table, not bad input; if the exception reaches Python through
    // pybind11 it shows as a RuntimeError.
    py::object operator[](const char* name) const {
        for (const auto& [n, v] : rows_)
            if (n == name) return v;
        throw std::logic_error(std::string("no constant ") + name);
    }
    // Moves the rows out without copying them, so the table must not be read afterwards.
    std::vector<std::pair<std::string, py::object>> take() { return std::move(rows_); }

private:
    std::vector<std::pair<std::string, py::object>> rows_;
};

// os.path.join(Path.home(), *parts): the home folder is looked up at each
// computed row, as the rows are written.
template <typename... Parts>
py::object from_home(Parts&&... parts) {
    // os.path.join accepts the Path object and returns a plain string, so these rows are str and
    // not Path. For a home of /home/u, from_home("halvora") gives "/home/u/halvora".
    py::object home = import_attr("pathlib", "Path").attr("home")();
    return import_attr("os.path", "join")(home, std::forward<Parts>(parts)...);
}

py::object join(const py::object& base, const char* a, const char* b = nullptr) {
    py::object os_join = import_attr("os.path", "join");
    // The two calls are kept apart because a null `b` passed on would become None, which
    // os.path.join rejects with TypeError.
    return b ? os_join(base, a, b) : os_join(base, a);
}

// Fills in the base rows first: NODE_HOME_PATH, CONFIG_DIR and WORKING_DIR are read back further
// down in this function.
void folders_and_channel(Table& t) {
    t.text("CORE_VERSION", "24.8.0");
    t.text("BUILD_DATE", "2024-09-12 18:20");
    t.text("CONFIG_DIR", ".halvora");
    // No leading dot here: this visible folder and the hidden CONFIG_DIR are two separate folders
    // under the same home.
    t.add("WORKING_DIR", from_home("halvora"));
    t.text("NODE_HOME_PATH", "/home/ubuntu");
    // Worker paths are "/"-joined whatever the local platform.
    py::object node_home = t["NODE_HOME_PATH"];
    // Looked up once, while the table is built, so a marker created later does not change the
    // value. The path spells out ".halvora" itself and does not follow a change of CONFIG_DIR.
    // os.path.exists also answers False when the path cannot be examined for lack of permission.
    t.add("IS_COMPUTE_NODE", import_attr("os.path", "exists")(node_home + py::str("/.halvora/halvoranode")));
    t.texts("SYNC_IGNORED_FILE_TYPES", {".DS_Store", ".pyc", ".so"});
    t.flag("SYNC_IGNORE_UNIX_HIDDEN_FILES", true);
    // The tilde is stored as written. Python's open() does not expand it, so code using this value
    // has to, under the account whose home is meant.
    t.text("NODE_MODEL_CACHE_PATH", "~/model_cache");
    t.integer("API_AUTO_COMPRESS_SIZE", 10240);
    t.integer("API_MAX_MESSAGE_FOOTER_LEN", 50000);
    t.integer("API_DEFAULT_TIMEOUT_SEC", 7200);
    t.text("DATA_PROFILE_DIR", "data_profiles");
    t.text("APP_FILE_TYPE", ".hlv");
    t.add("TEMP_FOLDER", from_home(t["CONFIG_DIR"], "temp"));
    t.add("TASKS_PATH", from_home(t["CONFIG_DIR"], "tasks"));
    py::object working = t["WORKING_DIR"];
    t.add("AUTOSAVE_PATH", join(working, "autosave"));
    t.add("UPLOAD_FOLDER_IN_NODE", node_home + py::str("/halvora/upload"));
    // With a home of /home/u this gives "/home/u/halvora/sync/download". It is built from the
    // WORKING_DIR row and so moves with it, using the local platform's separator.
    t.add("SYNC_DOWNLOAD_FOLDER_IN_LOCAL", join(working, "sync", "download"));
    t.add("SYNC_UPLOAD_FOLDER_IN_LOCAL", join(working, "sync", "upload"));
}

void tunnels_and_launch(Table& t) {
    t.integer("TEST_TUNNEL_CONNECTION_SEC", 5);
    t.integer("TRY_RECONNECTING_FOR_SEC", 120);
    t.integer("TEST_TUNNEL_HTTP_CONNECTION_NTH_TIME", 6);
    t.integer("PORT_TUNNEL_WAIT_FOR_REMOTE_SVC_TO_RESPOND_SEC", 60);
    t.integer("LOCK_DEFAULT_TIMEOUT_SEC", 3);
    // Maps a service name to a port number. The names are the lookup keys, so renaming one breaks
    // code that asks for it by the old name.
    py::dict ports;
    ports["jupyter_lab"] = 9000;
    ports["mlflow"] = 5500;
    ports["sparkui"] = 4040;
    ports["streamlit"] = 8501;
    ports["vscode"] = 8080;
    t.add("EXT_SVC_DEFAULT_PORTS", std::move(ports));
    t.integer("SHEETDOC_FILE_PREVIEW_TOP_ROWS", 500);
    t.integer("KB_TO_READ_FOR_PREVIEW_AND_ESTIMATIONS", 100);
    t.integer("DEFAULT_CONTAINER_PROCESS_COUNT", 20);
    t.texts("REQUESTS_TO_SKIP_LOGGING", {"HeartBeat"});
    t.integer("RETRY_AFTER_CONNECTION_REFUSED", 5);
    t.real("RETRY_SEC_AFTER_CONNECTION_REFUSED", 1.0);
    t.integer("LAUNCHING_NODE_STATUS_CHECK_MAX_COUNT", 200);
    t.integer("LAUNCHING_NODE_PING_CHECK_MAX_COUNT", 200);
    t.integer("LAUNCHING_NODE_PING_SLEEP_SEC", 3);
    t.integer("LAUNCHING_NODE_INITIAL_SLEEP_SEC", 30);
    t.integer("STARTING_NODE_INITIAL_SLEEP_SEC", 10);
    t.integer("RESETTING_NODE_CHECK_AFTER_SEC", 2);
    t.integer("START_LOGGING_NODE_CONNECTION_ISSUES_AFTER_SECS", 120);
    t.integer("TIMEOUT_NODE_CONNECTION_SECS", 1200);
    t.integer("API_WAIT_BETWEEN_PING_MSEC", 100);
    t.text("EXCEL_CACHE_ON_NODE", "~/excel_cache");
    t.integer("TRY_LAUNCH_DEFAULT_DISK_SIZE", 100);
    t.real("DASK_DISTRIBUTED_CPU_UTILIZATION_MULTIPLIER", 0.8);
    // This row and the next hold percentages by their names, whereas the multiplier above is a
    // fraction; the two scales must not be mixed.
    t.real("LOW_DISK_WARNING_LEVEL_PERCENTAGE", 1.0);
    t.real("LOW_MEMORY_WARNING_LEVEL_PERCENTAGE", 20.0);
    t.integer("PROC_HEART_BEAT_SEC", 60);
    t.integer("PROC_HEART_BEAT_STOP_AFTER_FAILS", 10);
}

void services(Table& t) {
    t.integer("SDK_RELOAD_ADDONS_SEC", 30);
    t.integer("SDK_RELOAD_WORKERS_SEC", 15);
    t.integer("SDK_RELOAD_MODEL_PREFIXES_SEC", 30);
    t.integer("SDK_RELOAD_MODEL_DEPLOYMENTS_SEC", 30);
    t.integer("SDK_RELOAD_MODEL_LIST_SEC", 15);
    t.integer("SDK_RELOAD_APP_PREFIXES_SEC", 30);
    t.integer("SDK_RELOAD_APP_LIST_SEC", 15);
    t.integer("SDK_RELOAD_APP_DEPLOYMENT_SETTINGS_SEC", 30);
    t.integer("SDK_RELOAD_CONNECTIONS_SEC", 30);
    t.integer("SDK_RELOAD_WORKER_SIZE_SEC", 30);
    t.integer("SDK_RELOAD_WORKER_IMAGE_SEC", 30);
    t.text("TEST_SNIPPET_FUNC_NAME", "test_snippet");
    t.integer("GPT_API_TIMEOUT_SEC", 60);
    // Equals 2 to the power of 20, the row limit of an .xlsx worksheet. A header row counts
    // towards it, leaving 1048575 rows for data.
    t.integer("MAX_EXCEL_ROWS", 1048576);
    t.text("APPHOST_HLV_ICON", "/usr/local/halvora/app/static/halvora.png");
    t.text("CONSOLE_LOGIN_URL", "/authx/accounts/login/");
    t.text("MODELS_DIR", "models");
    t.text("MODEL_EXPERIMENT_DIR", "logs");
    t.text("MODEL_LOG_FILE", "logs.log");
    t.text("FULL_MODEL_NAME", "model");
    t.text("MODEL_CONF_JSON_FILE_NAME", "model.json");
    t.text("MODEL_NOTEBOOK_NAME", "notebook.ipynb");
    t.text("MODEL_STATE_BUILDING", "Building");
    t.text("MODEL_STATE_COMPLETED", "Completed");
    t.integer("MODEL_BUILD_TIME_SERIES_FORECAST_HORIZON_DEFAULT_VALUE", 12);
    t.integer("MODEL_BUILD_DEFAULT_NUM_CLUSTERS", 4);
}

// Every entry has the form "code - label" in one string. A code has meaning only together with its
// list: "lr" is linear regression in the first list and logistic regression in the second.
void algorithms(Table& t) {
    t.texts("MODEL_REGRESSION_ALGO_LIST",
            {"lr - Linear Regression", "lasso - Lasso Regression", "ridge - Ridge Regression", "en - Elastic Net",
             "lar - Least Angle Regression", "llar - Lasso Least Angle Regression",
             "omp - Orthogonal Matching Pursuit", "br - Bayesian Ridge", "ard - Automatic Relevance Determination",
             "par - Passive Aggressive Regressor", "ransac - Random Sample Consensus", "tr - TheilSen Regressor",
             "huber - Huber Regressor", "kr - Kernel Ridge", "svm - Support Vector Regression",
             "knn - K Neighbors Regressor", "dt - Decision Tree Regressor", "rf - Random Forest Regressor",
             "et - Extra Trees Regressor", "ada - AdaBoost Regressor", "gbr - Gradient Boosting Regressor",
             "mlp - MLP Regressor", "xgboost - Extreme Gradient Boosting",
             "lightgbm - Light Gradient Boosting Machine", "catboost - CatBoost Regressor"});
    // Labels may contain the separator as well: "svm - SVM - Linear Kernel" must be split at the
    // first " - " only, giving "svm" and "SVM - Linear Kernel".
    t.texts("MODEL_CLASSIFICATION_ALGO_LIST",
            {"lr - Logistic Regression", "knn - K Neighbors Classifier", "nb - Naive Bayes",
             "dt - Decision Tree Classifier", "svm - SVM - Linear Kernel", "rbfsvm - SVM - Radial Kernel",
             "gpc - Gaussian Process Classifier", "mlp - MLP Classifier", "ridge - Ridge Classifier",
             "rf - Random Forest Classifier", "qda - Quadratic Discriminant Analysis", "ada - Ada Boost Classifier",
             "gbc - Gradient Boosting Classifier", "lda - Linear Discriminant Analysis",
             "et - Extra Trees Classifier", "xgboost - Extreme Gradient Boosting",
             "lightgbm - Light Gradient Boosting Machine", "catboost - CatBoost Classifier"});
    // Hyphens inside labels, as in "Clustering-Based", have no spaces around them, so the
    // separator has to be matched with its spaces.
    t.texts("MODEL_ANOMALY_DETECTION_ALGO_LIST",
            {"abod - Angle-base Outlier Detection", "cluster - Clustering-Based Outlier",
             "cof - Connectivity-Based Outlier", "iforest - Isolation Forest",
             "histogram - Histogram-based Detection", "knn - K-Nearest Neighbors Detector",
             "lof - Local Outlier Factor", "svm - One-class SVM detector", "pca - Principal Component Analysis",
             "mcd - Minimum Covariance Determinant", "sod - Subspace Outlier Detection",
             "sos - Stochastic Outlier Selection"});
    t.texts("MODEL_CLUSTERING_ALGO_LIST",
            {"kmeans - K-Means Clustering", "ap - Affinity Propagation", "meanshift - Mean shift Clustering",
             "sc - Spectral Clustering", "hclust - Agglomerative Clustering", "dbscan - Density-Based Spt. Cls.",
             "optics - OPTICS Clustering", "birch - Birch Clustering", "kmodes - K-Modes Clustering"});
    // Plain forecasters come first, up to prophet. Each later code is one from the regression list
    // with "_cds_dt" added, as "gbr" becomes "gbr_cds_dt", so the two lists should be kept in step
    // when a code changes.
    t.texts("MODEL_TIME_SERIES_ALGO_LIST",
            {"naive - Naive Forecaster", "grand_means - Grand Means Forecaster",
             "snaive - Seasonal Naive Forecaster", "polytrend - Polynomial Trend Forecaster",
             "arima - ARIMA family of models (ARIMA, SARIMA, SARIMAX)", "auto_arima - Auto ARIMA",
             "exp_smooth - Exponential Smoothing", "croston - Croston Forecaster", "ets - ETS",
             "theta - Theta Forecaster", "tbats - TBATS", "bats - BATS", "prophet - Prophet Forecaster",
             "lr_cds_dt - Linear w/ Cond. Deseasonalize & Detrending",
             "en_cds_dt - Elastic Net w/ Cond. Deseasonalize & Detrending",
             "ridge_cds_dt - Ridge w/ Cond. Deseasonalize & Detrending",
             "lasso_cds_dt - Lasso w/ Cond. Deseasonalize & Detrending",
             "lar_cds_dt - Least Angular Regressor w/ Cond. Deseasonalize & Detrending",
             "llar_cds_dt - Lasso Least Angular Regressor w/ Cond. Deseasonalize & Detrending",
             "br_cds_dt - Bayesian Ridge w/ Cond. Deseasonalize & Deseasonalize & Detrending",
             "huber_cds_dt - Huber w/ Cond. Deseasonalize & Detrending",
             "par_cds_dt - Passive Aggressive w/ Cond. Deseasonalize & Detrending",
             "omp_cds_dt - Orthogonal Matching Pursuit w/ Cond. Deseasonalize & Detrending",
             "knn_cds_dt - K Neighbors w/ Cond. Deseasonalize & Detrending",
             "dt_cds_dt - Decision Tree w/ Cond. Deseasonalize & Detrending",
             "rf_cds_dt - Random Forest w/ Cond. Deseasonalize & Detrending",
             "et_cds_dt - Extra Trees w/ Cond. Deseasonalize & Detrending",
             "gbr_cds_dt - Gradient Boosting w/ Cond. Deseasonalize & Detrending",
             "ada_cds_dt - AdaBoost w/ Cond. Deseasonalize & Detrending",
             "lightgbm_cds_dt - Light Gradient Boosting w/ Cond. Deseasonalize & Detrending",
             "catboost_cds_dt - CatBoost w/ Cond. Deseasonalize & Detrending"});
}

void prediction_and_deployment(Table& t) {
    t.integer("PREDICT_API_DEFAULT_BATCH_SIZE", 1000);
    t.integer("RETRY_API_FAILURE", 3);
    t.texts("PREDICT_API_COMPRESSION_ALGOS", {"lz4", "zlib", "deflate", "gzip"});
    t.integer("DO_NOT_COMPRESS_IF_ROW_COUNT_LESS_THAN", 1000);
    t.integer("PREDICT_API_REQUEST_TIMEOUT_SEC", 10);
    // Spells out "halvora" instead of reading WORKING_DIR, as does the artifacts row below; a
    // change of the working folder has to be made in these places too.
    t.add("MLFLOW_DEFAULT_DB", from_home("halvora", "mlflow", "mlflow.db"));
    t.add("MLFLOW_DEFAULT_CONN_STR", py::str("sqlite:///") + py::str(t["MLFLOW_DEFAULT_DB"]));
    t.add("MLFLOW_DEFAULT_ARTIFACTS_DIR", from_home("halvora", "mlflow", "mlruns"));
    t.integer("LIMIT_SAMPLE_SIZE", 1000);
    t.integer("LIMIT_SAMPLE_SIZE_CLOSENESS_THRESHOLD", 50);
    t.text("LIMIT_SAMPLING_METHOD", "TOP");
    t.real("SAMPLING_SIZE_INTERACTIVE_MEMORY_MULTIPLIER", 10.0);
    t.text("SAMPLING_SQL_DB_API", "DB_API");
    t.text("SAMPLING_SQL_SQL_ALCHEMY", "SQL_ALCHEMY");
    t.integer("SAMPLING_SIZE_DEFAULT_WORKER", 100000);
    t.integer("SAMPLING_SIZE_DEFAULT_APP", 10000);
    // 129600 seconds are 36 hours.
    t.integer("CLOUD_SECURITY_TOKEN_VALID_DURATION_SECS", 129600);
    t.integer("MODEL_UPLOAD_INITIAL_WAIT_SEC", 5);
    t.integer("MODEL_UPLOAD_WAIT_BETWEEN_RETRIES_SEC", 2);
    t.integer("MODEL_UPLOAD_RETRY_COUNT", 3);
    t.integer("APP_UPLOAD_MAX_WAIT_FOR_READY_MIN", 10);
    t.integer("APP_UPLOAD_INITIAL_WAIT_SEC", 5);
    t.integer("APP_UPLOAD_WAIT_BETWEEN_RETRIES_SEC", 2);
    t.integer("APP_UPLOAD_RETRY_COUNT", 3);
    t.integer("GIT_PUSH_TIME_OUT_SECONDS", 10);
    t.integer("EXPORT_DATA_RELATIONAL_ROW_CHUNK_SIZE_DEFAULT", 100000);
    t.integer("PLOT_HOST_PORT", 51000);
    // The same number stands under "sparkui" in EXT_SVC_DEFAULT_PORTS; neither row reads the
    // other, so change both together.
    t.integer("SPARKUI_PORT", 4040);
    t.integer("SPARK_DISTRIBUTED_DRIVER_PORT", 51100);
    // Together with the next row this matches Spark's usual rule for executor memory overhead, the
    // larger of a tenth of the memory and 384 MB. For 2048 MB a tenth is 204.8, so 384 applies;
    // from 3840 MB upwards the tenth takes over.
    t.real("SPARK_EXECUTOR_OVERHEAD", 0.1);
    t.integer("SPARK_EXECUTOR_OVERHEAD_MIN_MB", 384);
}

}  // namespace

// Makes Python objects and imports modules, so the interpreter must be running and the GIL held.
// Each call builds a new table and looks at the home folder and disk again; a Python error on the
// way leaves as an exception and no partial table is returned.
std::vector<std::pair<std::string, py::object>> core_def_constants() {
    Table t;
    folders_and_channel(t);
    tunnels_and_launch(t);
    services(t);
    algorithms(t);
    prediction_and_deployment(t);
    return t.take();
}

}  // namespace hlv::core_types
