/*
 * Turns a parsed footer value into a typed dict and tests its OP_RESULT against a fixed list of
 * texts; either failure raises ValueError quoting the value as JSON through entry_text.
 */
#include "node_socket/reply_footer.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv::node_socket {

namespace {

constexpr const char* kStatuses[] = {"success", "warning", "error", "still_working", "unknown"};

bool is_status(py::handle value) {
    // A number, None or a dict is refused here, before its own comparison code could run.
    if (!PyUnicode_Check(value.ptr())) return false;
    for (const char* status : kStatuses)
        if (py::str(status).equal(value)) return true;
    return false;
}

}  // namespace

std::string entry_text(py::handle value) { return json_dumps(value).cast<std::string>(); }

py::dict reply_footer(py::handle value) {
    if (!PyDict_Check(value.ptr())) raise(PyExc_ValueError, "The reply's footer is not a JSON object: " + entry_text(value));
    // The result refers to the same dict, not to a copy.
    return py::reinterpret_borrow<py::dict>(value);
}

void check_result_status(const py::dict& footer) {
    // An absent entry passes, but a present None is no string and is refused.
    if (!footer.contains("OP_RESULT")) return;
    py::object status = footer["OP_RESULT"];
    if (!is_status(status))
        raise(PyExc_ValueError, "The reply's footer has OP_RESULT " + entry_text(status) + ", which is not a result status");
}

}  // namespace hlv::node_socket
