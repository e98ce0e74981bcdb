// halvoracore.node_api: the worker API manager and its singleton
// node_api_glbl, then the process holder WebsClientManager.
#include "node_api/api.hpp"

namespace {

using namespace hlv;
namespace py = pybind11;

// `cloud_manager` reads compute_node's cloud_manager_glbl at each use, by
// name, so this module loads before compute_node and a replaced singleton is
// seen at once.  It has no __set__: an instance may still be given a
// cloud manager of its own.
py::object module_global_descriptor(const char* module, const char* name) {
    py::dict ns;
    ns["__get__"] = make_function(Fn("__get__").arg("self").arg("obj").arg("objtype", py::none()),
                                  [module, name](Args& a) -> py::object {
                                      if (a.is_none(1)) return a[0];
                                      return import_attr(module, name);
                                  });
    ns["__module__"] = py::str(hlv::node_api::module_name);
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
    return type("ModuleGlobal", py::make_tuple(), ns)();
}

}  // namespace

PYBIND11_MODULE(node_api, m) {
    using namespace hlv::node_api;
    hlv::ClassBuilder c(m, "APIManager");
    c.attr("logger", hlv::get_logger("CORE"));
    c.attr("cloud_manager", module_global_descriptor("halvoracore.compute_node", "cloud_manager_glbl"));
    c.method(hlv::Fn("__init__").arg("self"), [](hlv::Args& a) {
        a[0].attr("core_settings") = hlv::import_attr("halvoracore.core_settings", "core_settings_glbl");
        return py::none();
    });
    bind_requests(c);
    bind_transfers(c);
    bind_lifecycle(c);
    bind_wait_ready(c);
    bind_processes(c);
    bind_maintenance(c);
    py::object api_manager = c.build();
    add_holder(m);
    m.attr("node_api_glbl") = api_manager();
}
