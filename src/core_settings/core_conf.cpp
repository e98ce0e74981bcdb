/*
 * Sets up the core settings object on top of ConfBase and answers where its files lie and which
 * user runs it.
 */
#include "core_settings/settings.hpp"

namespace hlv::core_settings {

void core_conf_init(py::handle self) {
    // Runs first, so the base cannot overwrite the attribute set after it.
    module_global("ConfBase").attr("__init__")(self);
    self.attr("_proxy_enabled") = py::none();
}

py::object default_config_dir(py::handle) {
    // find_spec locates the module without executing it; its origin is the file whose directory is
    // returned.
    py::object spec = py::module_::import("importlib.util").attr("find_spec")("halvoracore.core_settings");
    return py::module_::import("os").attr("path").attr("dirname")(spec.attr("origin"));
}

py::object conf_file_name(py::handle) { return module_global("CORE_SETTINGS"); }

py::object log_path(py::handle) {
    py::object path = py::module_::import("os").attr("path");
    return path.attr("join")(path.attr("expanduser")("~"), module_global("CoreDef").attr("CONFIG_DIR"), "logs",
                             "halvora.log");
}

py::object current_username(py::handle self) {
    try {
        return py::module_::import("getpass").attr("getuser")();
    } catch (py::error_already_set& e) {
        // getuser raises when neither the environment nor the system names a user; a fixed name
        // then stands in.
        if (!e.matches(PyExc_Exception)) throw;
        log_with_trace(logger_of(self), "error", "Could not run getpass", e);
        return py::str("halvora_ai");
    }
}

}  // namespace hlv::core_settings
