// dag_tasks: `AirflowHelper` and the namespace `workflows`.
#include "common/errors.hpp"
#include "common/namespace_class.hpp"
#include "common/pyutil.hpp"
#include "dag_tasks/dag_tasks.hpp"

namespace py = pybind11;
using hlv::Args;
using hlv::Fn;
namespace dt = hlv::dag_tasks;

namespace {

constexpr const char* kWorkflowsDoc =
    "Convenience class to manage Workflows such as Airflow DAGS\n"
    "It wraps and simplifies the functionality of AirflowHelper and the workflow deployment of regions.";
constexpr const char* kDeployDoc =
    "Deploys a workflow to current region.\n"
    "To deploy on another region, please create a region instance and call region.deploy_workflow() instead\n"
    ":param service_key: Workflow service key, as defined by your admin\n"
    ":param dag_key: Workflow DAG (Directed Acyclic Graph) key\n"
    ":param files_path: Files directory, or None for current dir";
constexpr const char* kParamsDoc =
    "Returns Airflow DAG parameters that can be used to pass Halvora AI worker parameters\n"
    "such as service location, worker size etc.\n"
    ":return: Airflow params dictionary";
constexpr const char* kRunDoc =
    "Runs an Airflow task inside a DAG. This method is not intended to be used by itself.\n"
    "Please view generated code for Airflow, or the documentation.\n"
    ":param kwargs: Dynamic Airflow dag Task params\n"
    ":return: None";

// Exposes the functions of dag_tasks.hpp as static methods. The C++ code calls several of them
// back through this class by name, the underscored ones included, so a rename here breaks those
// calls at run time and not at build time.
void add_helper(py::module_& m) {
    hlv::ClassBuilder c(m, "AirflowHelper");
    // The logger() function reads this attribute, so the log lines of the task runner and the
    // worker configuration go through it, and set_log_level changes its level.
    c.attr("logger", hlv::get_logger("AIRFLOW"));
    c.static_method(Fn("run_airflow_task").var_kwargs("kwargs").returns("None"), [](Args& a) {
        // The keyword arguments arrive gathered into one dict in slot 0, which serves as the
        // task's context.
        dt::run_airflow_task(py::reinterpret_borrow<py::dict>(a[0]));
        return py::none();
    });
    c.static_method(Fn("set_log_level").arg("log_level", "str").returns("None"), [](Args& a) {
        dt::set_log_level(a[0]);
        return py::none();
    });
    c.static_method(Fn("get_airflow_params").returns("Dict[str, Param]"),
                    [](Args&) -> py::object { return dt::airflow_params(); });
    c.static_method(Fn("_read_cloud_worker_config_from_airflow_global").returns("dict"),
                    [](Args&) -> py::object { return dt::config_from_variables(); });
    c.static_method(Fn("_read_cloud_worker_config_from_file").arg("dag_folder", "str").arg("task_id", "str")
                        .returns("dict"),
                    [](Args& a) { return dt::config_from_file(a[0], a[1]); });
    c.static_method(Fn("_generate_worker_config")
                        .arg("dag_folder", "str")
                        .arg("task_id", "str")
                        .arg("params", py::none(), "Optional[dict]")
                        .returns("dict"),
                    [](Args& a) { return dt::generate_worker_config(a[0], a[1], a[2]); });
    c.build();
}

// The user-facing side: deploy goes to the current region, and the two Airflow methods forward to
// AirflowHelper, so their logic exists once.
void add_workflows(py::module_& m) {
    hlv::ClassBuilder c(m, "workflows");
    c.doc(kWorkflowsDoc);
    hlv::refuse_instances(c);
    c.static_method(Fn("deploy")
                        .arg("service_key", "str")
                        .arg("dag_key", "str")
                        .arg("files_path", py::none(), "Optional[str]")
                        .returns("None")
                        .doc(kDeployDoc),
                    [](Args& a) -> py::object {
                        // The region is asked for on each call, through the module attribute set
                        // at import, so a change of current region between two deployments takes
                        // effect.
                        py::object region = hlv::import_attr("halvoracore.dag_tasks", "regions").attr("current_region")();
                        // Having no region shows up as None. Turning it into a ConnectionError
                        // here gives the user a clear message instead of an attribute error on the
                        // next line.
                        if (region.is_none()) hlv::raise(PyExc_ConnectionError, "Could not connect to current region");
                        // Whatever the region's deploy_workflow returns is dropped, so a caller of
                        // deploy sees None or an exception.
                        region.attr("deploy_workflow")(py::arg("service_key") = a[0], py::arg("dag_key") = a[1],
                                                       py::arg("files_path") = a[2]);
                        return py::none();
                    });
    c.static_method(Fn("get_airflow_params").returns("Dict[str, Param]").doc(kParamsDoc), [](Args&) -> py::object {
        return hlv::import_attr("halvoracore.dag_tasks", "AirflowHelper").attr("get_airflow_params")();
    });
    c.static_method(Fn("run_airflow_task").var_kwargs("kwargs").returns("None").doc(kRunDoc), [](Args& a) -> py::object {
        // A shallow copy: the dict is new, but the dag, task_instance and params objects in it are
        // the caller's own.
        py::dict context(py::reinterpret_borrow<py::dict>(a[0]).attr("copy")());
        hlv::import_attr("halvoracore.dag_tasks", "AirflowHelper").attr("run_airflow_task")(**context);
        return py::none();
    });
    c.build();
}

}  // namespace

// These attributes are part of how the module works: deploy and run_airflow_task fetch regions
// back from halvoracore.dag_tasks by name. An error in one of these imports makes the import of
// the module itself fail, while Airflow is not touched at this point.
PYBIND11_MODULE(dag_tasks, m) {
    m.attr("os") = py::module_::import("os");
    m.attr("get_logger") = hlv::import_attr("halvoracore.log_setup", "get_logger");
    m.attr("Log") = hlv::import_attr("halvoracore.log_setup", "Log");
    m.attr("regions") = hlv::import_attr("halvoracore.region_hub", "regions");
    add_helper(m);
    add_workflows(m);
}
