// The connection tree of a Kubernetes region: its worker nodes, its model
// hosting, its external services and the data connections its console keeps.
// Nothing is cached; a kind whose console list failed is left out.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "saved_conn/saved_conn.hpp"

namespace hlv::saved_conn {

namespace {

// Looks the class up on each call, so nothing from that module is needed until an operation runs.
py::object cloud_model(const char* name) { return hlv::import_attr("halvoracore.cloud_model", name); }

// Ready nodes first, each group in the node list's order.
void add_nodes(py::handle self, py::list& entries) {
    // Held as a list because it is walked twice: a one-pass iterator would be used up by the first
    // walk.
    py::list nodes = self.attr("cloud_manager").attr("get_node_list")(self.attr("region"));
    py::object from_node = cloud_model("DefinedConnection").attr("from_node");
    // For nodes a (not ready), b and c (both ready), the first pass adds b and c, the second a.
    for (bool ready : {true, false}) {
        for (py::handle node : nodes) {
            if (py::bool_(node.attr("ready")) == ready) entries.append(from_node(node));
        }
    }
}

struct ServiceKind {
    const char* kind;
    const char* list_call;
    const char* entry_class;
    const char* key_prefix;
    // The entry classes name their service key argument differently, so the table carries the
    // argument's name.
    const char* service_key_field;
};

// The rows' order is the order of the services in a full listing. `kind` must name a member of
// DefinedConnectionType, since `takes` looks it up there.
constexpr ServiceKind kServiceKinds[] = {
    {"WORKFLOW", "get_workflow_services", "WorkflowsConnection", "Workflow Services/", "workflow_svc_key"},
    {"EXPERIMENT", "get_experiment_services", "ExperimentConnection", "Experiment Services/", "experiment_svc_key"},
    {"OBSERVABILITY", "get_observability_services", "ObservabilityConnection", "Observability Services/",
     "observability_svc_key"},
};

void add_services(py::handle self, const ServiceKind& service_kind, py::list& entries) {
    py::tuple listed = self.attr("_client").attr(service_kind.list_call)();
    // The call answers a pair, the services and a result; without success the services are not
    // read and the listing goes on with the next kind.
    if (!py::bool_(listed[1].attr("success"))) return;
    py::object entry_class = cloud_model(service_kind.entry_class);
    for (py::handle service : listed[0]) {
        // An empty or None url does not meet this check.
        hlv::check(py::bool_(service.attr("url")), "");
        py::dict kw;
        kw["region"] = self.attr("region");
        // The prefix brings its own slash: "Workflow Services/" and a service named "etl" give
        // "Workflow Services/etl".
        kw["key"] = py::str("{}{}").format(service_kind.key_prefix, service.attr("name"));
        kw[service_kind.service_key_field] = service.attr("key");
        kw["url"] = service.attr("url");
        entries.append(entry_class(**kw));
    }
}

void add_data_connections(py::handle self, py::list& entries) {
    py::tuple listed = self.attr("_client").attr("get_connections")();
    if (!py::bool_(listed[1].attr("success"))) return;
    // The client's entries go in as they come, while the services above are first wrapped in an
    // entry class.
    for (py::handle conn : listed[0]) entries.append(conn);
}

}  // namespace

void init_k8s_provider(py::handle self, py::handle region) {
    init_provider(self, region);
    // Stands before the client is made, which is built from the region and meant for this region
    // type.
    hlv::check(py::isinstance(region, cloud_model("K8sRegion")), "");
    self.attr("_client") = hlv::import_attr("halvoracore.k8s_console_api", "K8sConsoleClient")(region);
}

py::list k8s_conn_list(py::handle self, py::handle saved_conn_type) {
    py::list entries;
    if (takes(saved_conn_type, "WN_FILE")) add_nodes(self, entries);
    // One entry built from the region alone, with no console call whose failure could leave it
    // out.
    if (takes(saved_conn_type, "MODEL")) entries.append(cloud_model("ModelsConnection")(self.attr("region")));
    for (const ServiceKind& service_kind : kServiceKinds) {
        if (takes(saved_conn_type, service_kind.kind)) add_services(self, service_kind, entries);
    }
    if (takes(saved_conn_type, "DATA_CONNECTION")) add_data_connections(self, entries);
    return entries;
}

}  // namespace hlv::saved_conn
