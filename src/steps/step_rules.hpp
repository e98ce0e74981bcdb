// The parameter rules of every step type.
#pragma once
#include "common/pch.hpp"

namespace hlv::steps {

namespace py = pybind11;

// `Step.validate_step`: AssertionError with the first broken test's message
// (skipped under -O), AttributeError for a type that no rule covers.
void validate_step(py::handle step);

}  // namespace hlv::steps
