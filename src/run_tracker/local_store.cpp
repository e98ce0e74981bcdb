// The local MLflow store and the experiment look-up shared by both places.
#include "common/pyutil.hpp"
#include "run_tracker/tracking.hpp"

namespace hlv::run_tracker {

namespace {

using namespace pybind11::literals;

py::object core_def() { return import_attr("halvoracore.core_types", "CoreDef"); }

// Missing parent folders are created too. The existence test comes first because a plain
// `makedirs` raises on a folder that is already there.
void make_folder(py::handle folder) {
    if (!import_attr("os.path", "exists")(folder).cast<bool>()) import_attr("os", "makedirs")(folder);
}

}  // namespace

void use_local_store() {
    py::object set_tracking_uri = mlflow_attr("mlflow", "set_tracking_uri");
    py::object def = core_def();
    // The database's folder and the artifact folder are put in place before MLflow is pointed at
    // the store.
    make_folder(import_attr("os.path", "dirname")(def.attr("MLFLOW_DEFAULT_DB")));
    make_folder(def.attr("MLFLOW_DEFAULT_ARTIFACTS_DIR"));
    set_tracking_uri(def.attr("MLFLOW_DEFAULT_CONN_STR"));
}

py::object ensure_experiment(py::handle logger, py::handle experiment_name, py::handle username, bool remote) {
    // An empty or missing name falls back to the shared context's user name.
    py::object user = truthy(username) ? py::reinterpret_borrow<py::object>(username)
                                       : import_attr("halvoracore.run_context", "run_context_glbl").attr("username");
    // Python's `getpass.getuser()` looks at LOGNAME first, so code that asks it for the user gets
    // this name. The change lasts for the whole process.
    import_attr("os", "environ")["LOGNAME"] = user;
    py::dict tags("halvora"_a = "yes", "mlflow.user"_a = user);
    // The client is given no address and uses the current tracking URI, so the store or service
    // must have been selected before this call.
    py::object client = mlflow_attr("mlflow.tracking", "MlflowClient")();
    py::object existing = client.attr("get_experiment_by_name")(experiment_name);
    // An existing experiment is reused as it stands; the tags above are applied only to a new one.
    if (!existing.is_none()) {
        py::object id = existing.attr("experiment_id");
        logger.attr("info")("Experiment to log name exists. id: " + text(id));
        return id;
    }
    if (remote) {
        py::object id = client.attr("create_experiment")(experiment_name, "tags"_a = tags);
        logger.attr("info")("Created experiment on Mlflow service. id: " + text(id));
        return id;
    }
    // Only the local case names an artifact folder; for a remote service the choice is left to the
    // server.
    py::object id = client.attr("create_experiment")(
        experiment_name, "artifact_location"_a = core_def().attr("MLFLOW_DEFAULT_ARTIFACTS_DIR"), "tags"_a = tags);
    logger.attr("info")("Created experiment on local Mlflow. id: " + text(id));
    return id;
}

}  // namespace hlv::run_tracker
