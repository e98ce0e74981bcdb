// What code on a worker asks about where it runs: the local worker service,
// its Kubernetes node and region, and a model API session token.
#include "process_api/process.hpp"

namespace hlv::process_api {

py::object is_local_svc_active(Args&) {
    py::object request = wire("PingRequest")();
    py::object node;
    try {
        node = package_attr("cloud_model", "LocalCloudNode")();
    } catch (py::error_already_set& e) {
        // A machine with no local worker has no node record either: nothing answers.
        if (!e.matches(PyExc_Exception)) throw;
        return py::bool_(false);
    }
    py::object client = package_attr("node_socket", "WebSocketClient")(node);
    return py::bool_(truthy(client.attr("api_get_op_result")(request).attr("success")));
}

py::object my_k8s_worker(Args& a) {
    py::object node = a[0].attr("sheetmgr").attr("node");
    check(!node.is_none(), "SHEETDOC manager has no worker?");
    py::tuple kinds = py::make_tuple(package_attr("cloud_model", "LocalCloudNode"), package_attr("cloud_model", "K8sCloudNode"));
    check(py::isinstance(node, kinds), "Only Kubernetes Workers are supported");
    return node;
}

py::object my_k8s_region(Args& a) {
    py::object region = a[0].attr("my_k8s_worker").attr("region");
    check(py::isinstance(region, package_attr("cloud_model", "K8sRegion")), "Only Kubernetes regions are supported");
    return region;
}

py::object model_api_session_token(Args& a) {
    return a[0].attr("worker").attr("region").attr("get_model_api_session_token")(
        **kw({{"api_url", a[1]}, {"for_upload", a[2]}}));
}

}  // namespace hlv::process_api
