// The multipart streams: one request opens a stream of parts to the worker
// or from it, over the one connection the request stands on.
#include "common/errors.hpp"
#include "node_socket/client.hpp"
#include "node_socket/support.hpp"

namespace hlv::node_socket {

namespace {

using namespace pybind11::literals;

py::object start_stream(Args& a, bool app_to_node) {
    py::tuple reply = api_primitive(a[0], a[1], truthy(a[2]), a[3], app_to_node, !app_to_node, true);
    verbose_log_op_result(a[0], reply[2]);
    return reply[2];
}

Fn start_fn(const char* name) {
    return std::move(Fn(name)
                         .arg("self")
                         .arg("request", "HLVRequest")
                         .arg("reconnect", py::bool_(true), "bool")
                         .arg("compress", py::none(), "Optional[bool]")
                         .returns("OPResult"));
}

// No part is answered, so the worker's answer to the closing handshake,
// which it sends once it has read everything before it, is what tells that
// the upload arrived.  A connection cut before it, or a worker that does not
// answer within the client's time limit, fails the upload.
void close_confirmed(py::handle self) {
    py::object webs = self.attr("webs");
    check(!webs.is_none(), "");
    py::object own = self.attr("client_timeout_sec");
    webs.attr("close")("timeout"_a = truthy(own) ? own : core_def().attr("API_DEFAULT_TIMEOUT_SEC"));
    if (py::getattr(webs, "close_frame", py::none()).is_none())
        raise(PyExc_ConnectionError, "The worker did not confirm the end of the upload");
}

}  // namespace

void bind_streams(ClassBuilder& c) {
    c.method(start_fn("api_start_multipart_app_to_node"), [](Args& a) { return start_stream(a, true); });
    c.method(start_fn("api_start_multipart_node_to_app"), [](Args& a) { return start_stream(a, false); });
    bind_send(c, "api_send_multipart_app_to_node");
    c.method(Fn("api_stop_multipart_app_to_node").arg("self"), [](Args& a) {
        py::dict footer;
        footer["STOP_MULTI_PART_APP_TO_NODE"] = py::bool_(true);
        send_message(a[0], api_footer().attr("NO_BODY"), footer, py::bool_(false));
        close_confirmed(a[0]);
        return py::none();
    });
}

}  // namespace hlv::node_socket
