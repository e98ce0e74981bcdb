// The vocabulary of recorded steps: step types and parameter keys.
#pragma once
#include "common/str_enum.hpp"

namespace hlv::steps {

// Builds `StepType` (with `from_value`, `is_load_step` and the upper-case text
// form) and binds it in `m`.
py::object make_step_type(py::module_ m);

// Builds `StepParam` (with `from_value` and the upper-case text form).
py::object make_step_param(py::module_ m);

}  // namespace hlv::steps
