// Step-list analysis: worker-only steps, snippets of the same name from
// different files, and what a new step list means for a worker's copy.
#pragma once
#include "common/pch.hpp"

namespace hlv::tableops {

namespace py = pybind11;

// True, or the true value of the custom-code test that held; false when no step is worker-only.
py::object has_node_only_step(py::handle step_list);
py::list get_duplicate_snippets(py::handle steps_list);
py::tuple analyze_node_sync_steps(py::handle current_steps_list, py::handle new_steps_list);

}  // namespace hlv::tableops
