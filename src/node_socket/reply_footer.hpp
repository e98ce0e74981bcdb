// What a reply's footer must hold before the client acts on it: a map, and
// a result status the result type knows.  A footer that breaks either is an
// error that names the entry, not a failure deep inside the result type.
#pragma once
#include "common/pch.hpp"

namespace hlv::node_socket {

namespace py = pybind11;

// The value read between the footer tags, which must be a JSON object.
py::dict reply_footer(py::handle value);

// Checks the footer's `OP_RESULT` entry, when it has one.
void check_result_status(const py::dict& footer);

// The JSON text of a footer entry, for error messages.
std::string entry_text(py::handle value);

}  // namespace hlv::node_socket
