// Display names and icon paths of the connection types.
#pragma once
#include "common/pch.hpp"

namespace hlv::core_types {

namespace py = pybind11;

// The pair lists HLVConnNames.name_list and HLVConnIcons.icon_path, made of
// the members of `conn`.
py::list conn_name_list(py::handle conn);
py::list conn_icon_list(py::handle conn);

// The value paired with `conn_type` (member equality), for get_name and get_icon_path.
py::object paired_value(py::handle pairs, py::handle conn_type);
// The display name whose member's text equals `conn_type_str` in any case.
py::object name_with_str(py::handle pairs, py::handle conn_type_str);

}  // namespace hlv::core_types
