// Refreshes the worker's statistics and service version on the node record;
// the two writes of one reply go together under the client's lock.
#include "common/errors.hpp"
#include "node_socket/client.hpp"
#include "node_socket/support.hpp"

namespace hlv::node_socket {

namespace {

constexpr double lock_timeout_sec = 3.0;

// The exchange with the worker runs before the lock is taken, so a slow worker does not keep
// others waiting for the lock.
py::object refresh(Args& a) {
    py::object self = a[0], node = self.attr("node");
    py::object request = import_attr("halvoracore.wire_messages", "GetSystemStatRequest")();
    py::object response = self.attr("api_get_response")(request);
    py::object result = response.attr("op_result");
    check(!result.is_none(), "");
    if (!is_success(result)) {
        // A failed query clears the old figures, so the node does not go on showing them; the
        // version keeps its last value.
        node.attr("system_stat") = py::none();
        return result;
    }
    // A success with no body arrives as EmptyResponse and leaves the node as it was.
    if (!py::isinstance(response, import_attr("halvoracore.wire_messages", "GetSystemStatResponse"))) return result;
    py::object lock = self.attr("refresh_system_stat_lock");
    py::dict wait;
    wait["timeout"] = py::float_(lock_timeout_sec);
    // acquire answers False on a timeout instead of raising, so the TimeoutError is set here,
    // before either field is written.
    if (!truthy(lock.attr("acquire")(**wait))) {
        PyErr_SetNone(PyExc_TimeoutError);
        throw py::error_already_set();
    }
    try {
        node.attr("system_stat") = response.attr("system_stat");
        node.attr("version") = response.attr("node_version");
    } catch (...) {
        // Either attribute access may raise; a lock kept on that path would make later refreshes
        // time out.
        lock.attr("release")();
        throw;
    }
    lock.attr("release")();
    debug(self, "Refreshed Worker system stat. Worker : " + text_of(node.attr("name")) +
                    " system_stat : " + text_of(node.attr("system_stat")));
    return result;
}

}  // namespace

void bind_system_stat(ClassBuilder& c) {
    c.method(Fn("refresh_system_stat").arg("self").returns("OPResult"), refresh);
}

}  // namespace hlv::node_socket
