/*
 * Builds the Python connection classes in the module passed in: the base DefinedConnection and the
 * subclasses for files, models and region services. Each class is described through a ClassDecl,
 * which takes the body of every operation out of the shared `bodies` registry and creates the
 * class in build(). The base has to be built first, because the subclasses read it back from the
 * module as their base class. Types in the signatures are given as text.
 */
#include "cloud_model/declarations.hpp"

namespace hlv::cloud_model {

namespace {

void declare_defined_connection(py::module_& m, Bodies& bodies) {
    ClassDecl c(m, bodies, "DefinedConnection");
    c.method(self_op("__init__")
                 .arg("uuid", "str")
                 .arg("key", "str")
                 .arg("region", "CloudRegion")
                 .arg("conn_conf", py::none(), "Optional[ConnConf]")
                 .arg("node_instance_id", py::none(), "Optional[str]")
                 .arg("can_write", py::bool_(true))
                 .arg("editable", py::bool_(false), "bool")
                 .arg("ready", py::bool_(true), "bool")
                 .arg("owner_email", py::str("?@?.?"), "str")
                 .returns("None"));
    // Each flag except has_conn_conf is declared again by one subclass, whose property then wins
    // in Python's lookup. Reading is_worker_node on a WorkerFileConnection runs the body
    // "WorkerFileConnection.is_worker_node", while on a LocalFileConnection it falls back to
    // "DefinedConnection.is_worker_node".
    for (const char* flag : {"has_conn_conf", "is_model_connection", "is_workflow_connection",
                             "is_experiment_connection", "is_observability_connection", "is_worker_node",
                             "is_local_files"})
        c.property(self_op(flag).returns("bool"));
    // The return type is quoted inside the text because it names the class being declared, which
    // does not exist until build().
    c.static_method(Fn("from_node").arg("node", "CloudNode").returns("'DefinedConnection'"));
    c.static_method(Fn("from_saved_conn_conf")
                        .arg("saved_conn_conf", "DefinedConnectionConfiguration")
                        .returns("'DefinedConnection'"));
    c.method(self_op("to_saved_conn_conf").returns("DefinedConnectionConfiguration"));
    c.property(self_op("friendly_desc").returns("str"));
    c.property(self_op("name").returns("str"));
    c.property(self_op("tree_path").returns("Optional[str]"));
    c.build();
}

// A region service entry: the region, its key in the tree, the service's key
// and address; its uuid is derived from the region and the key.
void declare_service_connection(py::module_& m, Bodies& bodies, const py::tuple& base, const char* name,
                                const char* service_key, const char* predicate) {
    // `name` is also the prefix of the body keys, so "WorkflowsConnection" with
    // "is_workflow_connection" takes the body "WorkflowsConnection.is_workflow_connection".
    // `service_key` becomes the name of the constructor's third argument after self, so changing
    // it breaks callers that pass it by keyword.
    ClassDecl c(m, bodies, name, base);
    c.method(self_op("__init__")
                 .arg("region", "K8sRegion")
                 .arg("key", "str")
                 .arg(service_key, "str")
                 .arg("url", "str")
                 .returns("None"));
    c.property(self_op(predicate).returns("bool"));
    c.static_method(Fn("_create_uuid").arg("region", "K8sRegion").arg("key", "str").returns("str"));
    c.build();
}

void declare_connection_kinds(py::module_& m, Bodies& bodies) {
    // Throws if DefinedConnection is not yet bound in the module.
    const py::tuple base = py::make_tuple(m.attr("DefinedConnection"));

    ClassDecl local(m, bodies, "LocalFileConnection", base);
    local.method(self_op("__init__").arg("conn_conf", "ConnConf").returns("None"));
    local.property(self_op("is_local_files").returns("bool"));
    local.build();

    ClassDecl worker(m, bodies, "WorkerFileConnection", base);
    worker.method(self_op("__init__").arg("conn_conf", "ConnConf").arg("node", "CloudNode").returns("None"));
    worker.property(self_op("is_worker_node").returns("bool"));
    worker.build();

    ClassDecl models(m, bodies, "ModelsConnection", base);
    models.method(self_op("__init__").arg("region", "K8sRegion").returns("None"));
    models.property(self_op("is_model_connection").returns("bool"));
    models.static_method(Fn("_create_uuid").arg("region", "K8sRegion").returns("str"));
    models.build();

    // The three service classes share one shape but no bodies: take_body removes what it returns,
    // so each class needs its own registered `__init__`, predicate and `_create_uuid`.
    declare_service_connection(m, bodies, base, "WorkflowsConnection", "workflow_svc_key", "is_workflow_connection");
    declare_service_connection(m, bodies, base, "ExperimentConnection", "experiment_svc_key",
                               "is_experiment_connection");
    declare_service_connection(m, bodies, base, "ObservabilityConnection", "observability_svc_key",
                               "is_observability_connection");
}

}  // namespace

void declare_connections(py::module_& m, Bodies& bodies) {
    declare_defined_connection(m, bodies);
    declare_connection_kinds(m, bodies);
}

}  // namespace hlv::cloud_model
