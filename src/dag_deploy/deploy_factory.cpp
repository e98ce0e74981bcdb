// WorkflowDeployMgrFactory: a deployment manager from console credentials,
// a region or a console client.  None of them sends a request.
#include "common/callable.hpp"
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"
#include "dag_deploy/deploy.hpp"

namespace hlv::dag_deploy {

namespace {

using namespace pybind11::literals;

// Takes the region as Python passes it in; the client class is looked up by name on the Python
// side.
py::object console_client(py::handle region) {
    return import_attr("halvoracore.k8s_console_api", "K8sConsoleClient")(region);
}

}  // namespace

void bind_deploy_factory(py::module_ m, py::handle mgr_class) {
    // The handle does not own the class. The callbacks below capture this owning copy, which keeps
    // the class alive after this function returns.
    py::object mgr = py::reinterpret_borrow<py::object>(mgr_class);
    ClassBuilder c(m, "WorkflowDeployMgrFactory");
    c.static_method(Fn("create").arg("host_url", "str").arg("refresh_token", "str").returns("WorkflowDeployMgr"),
                    [mgr](Args& a) {
                        // Each object wraps the one before it: the config makes a region, the
                        // region a console client, and the client the manager. The other two
                        // factory methods join this chain at the region or at the client.
                        py::object config = import_attr("halvoracore.console_records", "K8sConfig")(
                            "host_url"_a = a[0], "email"_a = "", "refresh_token"_a = a[1]);
                        py::object region = import_attr("halvoracore.cloud_model", "K8sRegion")(config);
                        return mgr(console_client(region));
                    });
    c.static_method(Fn("create_with_region").arg("region", "K8sRegion").returns("WorkflowDeployMgr"),
                    [mgr](Args& a) { return mgr(console_client(a[0])); });
    c.static_method(Fn("create_with_console_client").arg("k8s_client", "K8sConsoleClient").returns("WorkflowDeployMgr"),
                    [mgr](Args& a) { return mgr(a[0]); });
    c.build();
}

}  // namespace hlv::dag_deploy
