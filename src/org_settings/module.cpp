// org_settings: the hook through which organisation-wide settings are applied.
#include "common/pyclass.hpp"
#include "org_settings/config_center.hpp"

namespace py = pybind11;
using hlv::Args;
using hlv::Fn;
namespace oc = hlv::org_settings;

namespace {

// The signature shared by the three methods that take an optional wait, which is None when left
// out.
Fn with_wait(const char* name) {
    return std::move(Fn(name).arg("self").arg("wait_before_running_in_secs", py::none(), "Optional[int]").returns("None"));
}

// Marked like abc.abstractmethod; ConfigCenter is no ABC, so nothing enforces it.
void mark_abstract(hlv::ClassBuilder& c, const char* name) {
    // The entry is looked up by name, so the method must have been added to the class before this
    // runs.
    c.namespace_dict()[name].attr("__isabstractmethod__") = py::bool_(true);
}

}  // namespace

PYBIND11_MODULE(org_settings, m) {
    // All three modules are loaded here, so a missing one fails the import of this module and not
    // a later call.
    py::module_ config_types = py::module_::import("halvoracore.config_types");
    py::module_::import("halvoracore.core_settings");
    py::module_::import("halvoracore.log_setup");

    hlv::ClassBuilder c(m, "ConfigCenter");
    c.method(Fn("__init__").arg("self"), [](Args& a) {
        oc::init_config_center(a[0]);
        return py::none();
    });
    c.method(Fn("_environment").arg("self").returns("HLVEnvironment"),
             [config_types](Args&) -> py::object { return config_types.attr("HLVEnvironment").attr("APP"); });
    mark_abstract(c, "_environment");
    c.method(with_wait("refresh_async"), [](Args& a) {
        // Goes through the instance's attribute and not straight to the C++ function, so a
        // subclass that overrides `configure_async` is respected.
        a[0].attr("configure_async")(a[1]);
        return py::none();
    });
    c.method(with_wait("configure_async"), [](Args& a) {
        oc::configure_async(a[0], a[1]);
        return py::none();
    });
    c.method(with_wait("configure"), [](Args&) { return py::none(); });
    mark_abstract(c, "configure");
    c.build();
}
