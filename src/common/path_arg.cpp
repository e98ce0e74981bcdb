/*
 * Turns a caller's path into text or bytes by calling Python's own `os` functions.
 */
#include "common/path_arg.hpp"

#include "common/pyutil.hpp"

namespace hlv {

py::str fs_path(py::handle path) { return import_attr("os", "fsdecode")(import_attr("os", "fspath")(path)); }

std::string fs_bytes(py::handle path) { return import_attr("os", "fsencode")(path).cast<std::string>(); }

}  // namespace hlv
