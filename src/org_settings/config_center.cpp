/*
 * Gives an instance its core settings and logger, and starts its `configure` on a thread of its
 * own, so that the caller goes on without waiting for the result.
 */
#include "org_settings/config_center.hpp"

#include "common/pyutil.hpp"

namespace hlv::org_settings {

void init_config_center(py::handle self) {
    self.attr("_core_settings") = import_attr("halvoracore.core_settings", "core_settings_glbl");
    self.attr("logger") = get_logger("CORE");
}

void configure_async(py::handle self, py::handle wait_before_running_in_secs) {
    py::object thread = import_attr("threading", "Thread")(
        py::arg("target") = self.attr("configure"), py::arg("args") = py::make_tuple(wait_before_running_in_secs));
    thread.attr("start")();
}

}  // namespace hlv::org_settings
