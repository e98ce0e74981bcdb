// The organisation-settings hook: a base whose configure does nothing; a
// specialised class overrides configure and _environment.
#pragma once
#include "common/callable.hpp"

namespace hlv::org_settings {

void init_config_center(py::handle self);

// Runs `self.configure(wait)` on a new thread, looked up on the instance so
// that an override runs; the thread is neither joined nor kept.
void configure_async(py::handle self, py::handle wait_before_running_in_secs);

}  // namespace hlv::org_settings
