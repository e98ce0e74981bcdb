// The product-wide constants of CoreDef.
#pragma once
#include "common/pch.hpp"

namespace hlv::core_types {

namespace py = pybind11;

// Every constant as (name, value), in the order the class binds them.
// Folders are worked out from the home directory now, once.
std::vector<std::pair<std::string, py::object>> core_def_constants();

}  // namespace hlv::core_types
