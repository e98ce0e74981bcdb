// K8sNodeManager: a Kubernetes region's workers through its console client.
// Starting and stopping have no meaning there; a dry run sends nothing.
#include "common/pyutil.hpp"
#include "compute_node/support.hpp"

namespace hlv::compute_node {

namespace {

py::object console(py::handle self) { return self.attr("console_client"); }

py::object init(Args& a) {
    py::object self = a[0];
    global("NodeManager").attr("__init__")(self, a[1]);
    self.attr("console_client") = global("K8sConsoleClient")(a[1]);
    return py::none();
}

// The console has no dry run: a permission check gets the dry-run answer and
// no worker is created.
py::object launch_node(Args& a) {
    if (truthy(a[5])) {
        return py::make_tuple(py::none(), error_result(py::none(), error_code("DRY_RUN_OPERATION")));
    }
    return console(a[0]).attr("launch_node")(py::arg("instance_type_def") = a[1], py::arg("instance_config") = a[2],
                                             py::arg("auto_shut_down_minutes") = a[7],
                                             py::arg("additional_params") = a[8]);
}

py::object list_instances(Args& a) { return console(a[0]).attr("get_cloud_nodes")(); }

py::object nothing(Args&) { return py::none(); }

py::object terminate_node(Args& a) {
    return console(a[0]).attr("terminate_node")(py::arg("instance_id") = a[1], py::arg("stop_reason") = a[2]);
}

py::object list_instance_templates(Args& a) { return console(a[0]).attr("list_instance_templates")(); }

py::object list_instance_types(Args& a) { return console(a[0]).attr("list_instance_types")(); }

}  // namespace

void bind_k8s_node_manager(py::module_& m, py::object node_manager) {
    ClassBuilder c(m, "K8sNodeManager", py::make_tuple(node_manager));
    c.method(Fn("__init__").arg("self").arg("region", "K8sRegion"), init);
    c.method(launch_node_fn(), launch_node);
    c.method(list_instances_fn(), list_instances);
    c.method(start_node_fn(), nothing);
    c.method(stop_node_fn(), nothing);
    c.method(terminate_node_fn(), terminate_node);
    c.method(list_instance_templates_fn(), list_instance_templates);
    c.method(list_instance_types_fn(), list_instance_types);
    c.build();
}

}  // namespace hlv::compute_node
