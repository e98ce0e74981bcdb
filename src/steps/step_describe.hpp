// One-line descriptions of steps for users.
#pragma once
#include "common/pch.hpp"

namespace hlv::steps {

namespace py = pybind11;

// `Step.get_friendly_name`: never fails on an ordinary error; it prints a
// diagnostic line and returns the step type's text instead.
py::object get_friendly_name(py::handle step);

}  // namespace hlv::steps
