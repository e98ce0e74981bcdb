/*
 * Gives the other bodies short forms for reading module globals, logging through the manager's
 * logger, reaching the IAM client and building or unpacking results.
 */
#include "iam_admin/iam_calls.hpp"

#include "common/pyutil.hpp"

namespace hlv::iam_admin {

py::object global(const char* name) { return hlv::import_attr("halvoracore.iam_admin", name); }

std::string text(py::handle value) { return py::str(value).cast<std::string>(); }

void log(py::handle self, const char* level, const std::string& message) {
    self.attr("logger").attr(level)(message);
}

void log_with_trace(py::handle self, const char* level, const std::string& message) {
    self.attr("logger").attr(level)(message, py::arg("exc_info") = true);
}

py::object iam(py::handle self) { return self.attr("iam_client"); }

py::object op_result(const py::dict& kwargs) { return global("OPResult")(**kwargs); }

std::pair<py::object, py::object> unpack_pair(py::handle pair) {
    // The tuple constructor converts other iterables too, as Python's unpacking does. One item
    // raises "not enough values to unpack (expected 2, got 1)"; three raise the "too many" text.
    py::tuple items(py::reinterpret_borrow<py::object>(pair));
    if (items.size() != 2) {
        throw py::value_error(items.size() < 2 ? "not enough values to unpack (expected 2, got " +
                                                     std::to_string(items.size()) + ")"
                                               : "too many values to unpack (expected 2)");
    }
    return {items[0], items[1]};
}

}  // namespace hlv::iam_admin
