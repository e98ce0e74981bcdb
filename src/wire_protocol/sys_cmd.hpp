// SysCmd: names and numbers of the worker's system vocabulary.
#pragma once
#include "common/pch.hpp"

#include <string>
#include <utility>
#include <vector>

namespace hlv::wire_protocol {

namespace py = pybind11;

// Class constants of SysCmd in declaration order.
std::vector<std::pair<std::string, py::object>> sys_cmd_constants();

}  // namespace hlv::wire_protocol
