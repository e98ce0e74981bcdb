// The load of halvoracore.cloud_model: the names it takes from other modules,
// then its definitions in order.
#include "cloud_model/declarations.hpp"

#include <Python.h>

namespace hlv::cloud_model {

namespace {

// The module being loaded; it lives as long as the process once loaded.
PyObject* model_module = nullptr;

// A failing step names the module initialisation and its own line in the
// traceback, as a module body would.
template <class F>
void step(F&& run, int line = __builtin_LINE()) {
    try {
        run();
    } catch (py::error_already_set& e) {
        e.restore();
        _PyTraceback_Add("init halvoracore.cloud_model", __FILE__, line);
        throw py::error_already_set();
    }
}

void bind(py::module_& m, const char* module, std::initializer_list<const char*> names) {
    py::module_ source = py::module_::import(module);
    for (const char* name : names) m.attr(name) = source.attr(name);
}

// Package modules that are not loaded yet run their own load here, before any
// class of this module exists.
void import_names(py::module_& m) {
    for (const char* name : {"base64", "os"}) m.attr(name) = py::module_::import(name);
    bind(m, "datetime", {"datetime"});
    for (const char* name : {"hashlib", "threading"}) m.attr(name) = py::module_::import(name);
    bind(m, "abc", {"ABC", "abstractmethod"});
    bind(m, "copy", {"copy"});
    bind(m, "enum", {"Enum"});
    bind(m, "typing", {"List", "Optional", "Union", "Tuple", "cast", "Any"});
    bind(m, "uuid", {"uuid4", "UUID"});
    bind(m, "halvoracore.wire_base", {"WorkerFileConnConf", "ConnConf", "ConnConfFactory"});
    bind(m, "halvoracore.console_records", {"K8sConfig"});
    bind(m, "halvoracore.conn_config_model", {"DefinedConnectionConfiguration"});
    bind(m, "halvoracore.core_settings", {"core_settings_glbl"});
    bind(m, "halvoracore.log_setup", {"LogManager"});
    bind(m, "halvoracore.access_tokens", {"K8sTokenManager"});
    bind(m, "halvoracore.util", {"SSOError"});
    bind(m, "halvoracore.wire_protocol", {"SysCmd"});
}

Bodies registered_bodies() {
    Bodies bodies;
    add_load_bodies(bodies);
    add_region_bodies(bodies);
    add_instance_bodies(bodies);
    add_node_bodies(bodies);
    add_launch_bodies(bodies);
    add_auth_bodies(bodies);
    add_template_bodies(bodies);
    add_conn_tree_bodies(bodies);
    return bodies;
}

}  // namespace

py::object model_global(const char* name) {
    return py::reinterpret_borrow<py::object>(model_module).attr(name);
}

void load_module(py::module_& m) {
    Py_XDECREF(model_module);
    model_module = py::object(m).release().ptr();
    step([&] { import_names(m); });
    Bodies bodies = registered_bodies();
    step([&] { declare_regions(m, bodies); });
    step([&] { declare_instances(m, bodies); });
    step([&] { declare_auth(m, bodies); });
    step([&] { declare_nodes(m, bodies); });
    step([&] { declare_templates(m, bodies); });
    step([&] { declare_connections(m, bodies); });
    step([&] { check_all_taken(bodies); });
    m.attr("__test__") = py::dict();
}

}  // namespace hlv::cloud_model
