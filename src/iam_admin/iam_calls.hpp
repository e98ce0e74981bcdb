// Small helpers shared by the identity-manager and user-manager bodies:
// module globals looked up at call time, text forms and the class loggers.
#pragma once
#include "common/callable.hpp"

namespace hlv::iam_admin {

// A global of halvoracore.iam_admin (a neighbour bound at load, or one of its
// own classes), read at call time so callers and tests can replace it.
py::object global(const char* name);

// str(value), as Python puts a value into a message.
std::string text(py::handle value);

// self.logger.<level>(message), optionally with the handled exception's traceback.
void log(py::handle self, const char* level, const std::string& message);
void log_with_trace(py::handle self, const char* level, const std::string& message);

// The IAM client the manager opened at construction.
py::object iam(py::handle self);

// OPResult(**kwargs) of core_types.
py::object op_result(const py::dict& kwargs);

// The (user, result) pair of a who_am_i answer, unpacked as `a, b = pair` would.
std::pair<py::object, py::object> unpack_pair(py::handle pair);

}  // namespace hlv::iam_admin
