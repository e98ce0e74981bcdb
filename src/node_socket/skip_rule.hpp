// The rule that leaves unchanged files out of a transfer in either direction.
#pragma once
#include "common/pch.hpp"

namespace hlv::node_socket {

namespace py = pybind11;

// True when the first record of `others` with the path `path` has the same
// size and a time less than 0.0001 s away; the first equal path decides alone.
bool unchanged(const std::string& path, py::handle size, py::handle epoch, py::handle others);

}  // namespace hlv::node_socket
