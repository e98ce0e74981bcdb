// An Airflow task's code file runs on a new worker of the configured region;
// the Airflow process only orchestrates.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "dag_tasks/dag_tasks.hpp"

namespace hlv::dag_tasks {

namespace {

// Each text serves both as the accepted spelling and as the name of the constant in Python's
// logging module. The match is exact, so "debug" is refused.
constexpr const char* kLevels[] = {"DEBUG", "INFO", "WARNING"};

void require_airflow() {
    try {
        py::module_::import("airflow");
    } catch (py::error_already_set& e) {
        // Errors outside Exception, such as KeyboardInterrupt, pass through unchanged instead of
        // being reported as a missing Airflow.
        if (!e.matches(PyExc_Exception)) throw;
        // This only sets the Python error, with the import failure as its cause; the throw below
        // carries it through the C++ frames.
        py::raise_from(e, PyExc_ModuleNotFoundError,
                       "Airflow is not installed. Please use this method on an Airflow system, e.g. Halvora AI "
                       "Workflows.");
        throw py::error_already_set();
    }
}

// Fails a check when the key is absent from the context, before the lookup.
py::object entry(const py::dict& context, const char* name) {
    hlv::check(context.contains(name), "");
    return context[name];
}

// Python's `in`: a mapping, a sequence or anything iterable answers, and
// anything else fails with the interpreter's own TypeError.
bool contains(py::handle container, const char* key) {
    const int found = PySequence_Contains(container.ptr(), py::str(key).ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

}  // namespace

// Checks what can be checked locally first, then merges the worker configuration, builds a region
// from it and runs the file there. The "Completed" line is logged only if run_task returns without
// raising.
void run_airflow_task(const py::dict& context) {
    hlv::print_out("Starting to run Halvora AI Airflow task");
    require_airflow();
    py::object params = context.contains("params") ? py::object(context["params"]) : py::none();
    // The level is applied before the other steps so that their log lines already follow it. A
    // missing or empty log_level leaves the logger as it is.
    if (!params.is_none() && contains(params, "log_level") && py::bool_(params["log_level"])) {
        hlv::import_attr("halvoracore.dag_tasks", "AirflowHelper").attr("set_log_level")(params["log_level"]);
    }
    py::object dag_folder = entry(context, "dag").attr("folder");
    py::object task_id = entry(context, "task_instance").attr("task_id");
    logger().attr("info")(py::str("Will run task id: {} in dag folder: {}").format(task_id, dag_folder));
    // The task id doubles as the file name: task "load" in folder /dags runs /dags/load.py.
    py::object file_to_run = py::str("{}.py").format(task_id);
    py::object full_path = py::module_::import("os").attr("path").attr("join")(dag_folder, file_to_run);
    // Tested before any region is built, so a mistyped task id fails without a worker being
    // requested.
    if (!py::bool_(py::module_::import("os").attr("path").attr("exists")(full_path))) {
        PyErr_SetObject(PyExc_FileNotFoundError,
                        py::str("Task file to run '{}' not found. Please make sure your task_id is correct in Airflow "
                                "DAG and that all python files are uploaded to Airflow (git repo)")
                            .format(full_path)
                            .ptr());
        throw py::error_already_set();
    }
    py::object config = hlv::import_attr("halvoracore.dag_tasks", "AirflowHelper")
                            .attr("_generate_worker_config")(py::arg("dag_folder") = dag_folder,
                                                             py::arg("task_id") = task_id, py::arg("params") = params);
    py::object region = hlv::import_attr("halvoracore.dag_tasks", "regions").attr("region_factory")(config);
    // The whole DAG folder is given along with the bare file name, and the config that built the
    // region also describes the worker.
    region.attr("run_task")(py::arg("code_dir_path") = dag_folder, py::arg("file_name") = file_to_run,
                            py::arg("worker_config") = config);
    logger().attr("info")(py::str("Completed running task id: {} in dag folder: {}").format(task_id, dag_folder));
}

void set_log_level(py::handle log_level) {
    for (const char* level : kLevels) {
        if (!py::reinterpret_borrow<py::object>(log_level).equal(py::str(level))) continue;
        logger().attr("setLevel")(py::module_::import("logging").attr(level));
        logger().attr("info")(py::str("Changed log level to: {}").format(log_level));
        return;
    }
    // An unsupported level is only logged. The level stays unchanged and the task goes on.
    logger().attr("info")(py::str("Unsupported log level {}. Please use DEBUG, INFO or WARNING").format(log_level));
}

}  // namespace hlv::dag_tasks
