// A path that a caller gives a writer, taken the one way every writer takes
// it, so that `str`, `bytes` and path objects all reach the file they name.
#pragma once
#include <string>

#include "common/pch.hpp"

namespace hlv {

namespace py = pybind11;

// `os.fsdecode(os.fspath(path))`: one type for every later step of the
// write, with a name that is not UTF-8 keeping its bytes as surrogate
// escapes.  Any type but str, bytes and a path object is the TypeError of
// `os.fspath`.
py::str fs_path(py::handle path);

// `os.fsencode(path)`, for native calls that open a file by name.
std::string fs_bytes(py::handle path);

}  // namespace hlv
