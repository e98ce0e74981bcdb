// Connection types: members and their classifications.
#pragma once
#include "common/pch.hpp"

namespace hlv::core_types {

namespace py = pybind11;

extern const std::vector<std::string> kConnTypes;

py::object conn_is_relational(py::handle member);
py::object conn_is_extension(py::handle member);
py::object conn_extension_name(py::handle member);

}  // namespace hlv::core_types
