// Data-frame engines: telling a frame's engine from its class.
#pragma once
#include "common/pch.hpp"

namespace hlv::core_types {

namespace py = pybind11;

extern const std::vector<std::string> kEngines;

py::object full_class_name(py::handle o);
py::object get_eng(py::handle df);

}  // namespace hlv::core_types
