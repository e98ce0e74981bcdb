// Small helpers shared by the files of this module.
#pragma once
#include "common/pch.hpp"
#include "common/pyutil.hpp"

namespace hlv::core_types {

namespace py = pybind11;

inline constexpr const char* kModule = "halvoracore.core_types";

// A class or global of this module, looked up at call time as Python code
// naming the global would.
py::object own(const char* name);

// The interpreter's truth test; errors of __bool__ propagate.
bool is_set(py::handle value);

using hlv::has_attr;

}  // namespace hlv::core_types
