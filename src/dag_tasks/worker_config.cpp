// The worker configuration of one task run, merged from the Airflow
// Variables, the task's worker file and the run's params, weakest first.
// Log lines name keys and paths only, never a value.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "dag_tasks/dag_tasks.hpp"

namespace hlv::dag_tasks {

namespace {

// These keys are in the configuration even when their Variable is absent, which is what lets a
// run's params override them.
constexpr const char* kVariableKeys[] = {"service_url", "worker_size", "worker_image", "email", "refresh_token"};

// What the run dialog offers. It has log_level on top of the Variable keys, because
// run_airflow_task reads that one straight from params.
constexpr std::pair<const char*, const char*> kParams[] = {
    {"service_url",
     "Optional. Updated Halvora AI service URL. You can run the Worker on another cluster (Data mesh architecture) "
     "E.g. https://halvora.mycompany.com"},
    {"worker_size", "Optional. Updated data pipeline Worker size. E.g. Medium, Large.."},
    {"worker_image",
     "Optional. Updated container image and version to use for the data pipeline Worker. E.g. "
     "registry.mycompany.com/halvora/worker:24.8.0"},
    {"email", "Optional. Updated email address of the user to run the data pipeline Worker with."},
    {"refresh_token", "Optional. Security token (JWT) for the Halvora AI service if you provided an updated email."},
    {"log_level", "Optional. Custom log Level such as DEBUG, INFO .."},
};

// None, "" and "None" are unset; everything else, 0 and false included, is set.
bool is_set(py::handle value) {
    py::object v = py::reinterpret_borrow<py::object>(value);
    return !(v.equal(py::none()) || v.equal(py::str("")) || v.equal(py::str("None")));
}

void log_error(const char* message, bool with_trace) {
    logger().attr("error")(message, py::arg("exc_info") = with_trace);
}

// Runs one merge step and logs a Python error instead of passing it on. Keys the step had set
// before the error keep their new values.
template <class Body>
void guarded(const char* message, Body body) {
    try {
        body();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        // Logging with exc_info on takes the trace from the exception Python is currently
        // handling, so this scope must be open while the line is written.
        hlv::HandledException scope(e);
        log_error(message, true);
    }
}

}  // namespace

py::object logger() { return hlv::import_attr("halvoracore.dag_tasks", "AirflowHelper").attr("logger"); }

py::dict airflow_params() {
    py::object param = hlv::import_attr("airflow.models", "Param");
    // The default is None, so "null" has to be among the accepted types or an untouched field
    // would not validate.
    py::list types;
    types.append("null");
    types.append("string");
    py::dict params;
    for (const auto& [key, description] : kParams) {
        params[key] = param(py::arg("default") = py::none(), py::arg("type") = types, py::arg("description") = description);
    }
    return params;
}

py::dict config_from_variables() {
    py::object variable;
    try {
        variable = hlv::import_attr("airflow.models", "Variable");
    } catch (py::error_already_set& e) {
        // Being outside Airflow is treated as a normal case: one log line without a trace and an
        // empty dict, so the worker file has to supply the settings.
        if (!e.matches(PyExc_Exception)) throw;
        log_error(
            "Could not import Airflow libraries. Most likely not running on Airflow. Please provide all required "
            "Worker configuration setting info",
            false);
        return py::dict();
    }
    py::dict config;
    try {
        // With a default of None, an undefined Variable yields a key with no value instead of an
        // error.
        for (const char* key : kVariableKeys) config[key] = variable.attr("get")(key, py::arg("default_var") = py::none());
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        hlv::HandledException scope(e);
        log_error("Could not read Worker config from Airflow variables.", true);
        // All or nothing: if the third read fails, the two values already read are dropped as
        // well.
        return py::dict();
    }
    return config;
}

py::object config_from_file(py::handle dag_folder, py::handle task_id) {
    py::object os_path = py::module_::import("os").attr("path");
    // Outside the try block on purpose of control flow: a missing folder fails the call, whereas a
    // missing or unreadable worker file only gets logged.
    hlv::check(py::bool_(os_path.attr("exists")(dag_folder)),
               "Dag folder doesn't exist: " + py::str(dag_folder).cast<std::string>());
    // Task "load" reads load_worker.json in the DAG folder.
    py::object path = os_path.attr("join")(dag_folder, py::str("{}_worker.json").format(task_id));
    py::object result = py::dict();
    try {
        if (py::bool_(os_path.attr("exists")(path))) {
            logger().attr("info")(py::str("Reading Worker config from {}").format(path));
            py::object file = py::module_::import("builtins").attr("open")(path);
            py::object text = file.attr("read")();
            file.attr("close")();
            // The decoded value is not checked for being a dict. A file holding a list is returned
            // as a list, and the merge step then logs the failing items() call.
            result = hlv::json_loads(text);
        } else {
            logger().attr("info")(py::str("Worker configuration file {} not found. Airflow DAG must provide settings via "
                                          "params passed from run DAG UI or global Airflow configuration.")
                                      .format(path));
        }
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        hlv::HandledException scope(e);
        logger().attr("error")(py::str("Could not parse Worker config from file {}").format(path),
                               py::arg("exc_info") = true);
        return py::dict();
    }
    return result;
}

// Starts from the Variables, lays the worker file over them and the params over both. Both sources
// are read through AirflowHelper's methods, not by direct C++ calls.
py::object generate_worker_config(py::handle dag_folder, py::handle task_id, py::handle params) {
    py::object helper = hlv::import_attr("halvoracore.dag_tasks", "AirflowHelper");
    py::object config = helper.attr("_read_cloud_worker_config_from_airflow_global")();
    py::object from_file =
        helper.attr("_read_cloud_worker_config_from_file")(py::arg("dag_folder") = dag_folder, py::arg("task_id") = task_id);
    guarded("Could not parse param dictionary from json file", [&] {
        for (py::handle item : from_file.attr("items")()) {
            py::object key = item[py::int_(0)], value = item[py::int_(1)];
            // An unset value never erases a weaker source: with worker_size "Medium" in the
            // Variables and "" in the file, "Medium" stays.
            if (!is_set(value)) continue;
            logger().attr("info")(py::str("Setting Worker config key '{}' from worker configuration json file.").format(key));
            // The file may add keys the Variables do not have.
            config[key] = value;
        }
    });
    if (!params.is_none()) {
        guarded("Could not parse param dictionary", [&] {
            for (py::handle item : params.attr("items")()) {
                py::object key = item[py::int_(0)], value = item[py::int_(1)];
                // Params, unlike the file, can only replace keys already present. A log_level
                // param therefore stays out of the configuration unless the file names that key,
                // and if the Variables and the file gave no keys, params add nothing.
                if (!is_set(value) || !py::bool_(config.attr("__contains__")(key))) continue;
                logger().attr("info")(py::str("Overriding Worker config key '{}' from Airflow dag params.").format(key));
                config[key] = value;
            }
        });
    }
    // Only warns; the incomplete configuration is still returned. The value printed is None, "" or
    // "None", so no real setting reaches the log. An empty configuration has no keys to warn
    // about.
    for (py::handle item : config.attr("items")()) {
        py::object key = item[py::int_(0)], value = item[py::int_(1)];
        if (is_set(value)) continue;
        logger().attr("warning")(
            py::str("Missing Worker configuration: key '{}' is '{}'. Worker might not launch").format(key, value));
    }
    return config;
}

}  // namespace hlv::dag_tasks
