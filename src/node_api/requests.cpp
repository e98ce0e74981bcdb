// The socket of one request and the four request wrappers.  A wrapper sends
// through the caller's socket, or through a socket of its own for the given
// node and process; the socket turns every failed exchange into a result.
#include "common/errors.hpp"
#include "node_api/api.hpp"

namespace hlv::node_api {

namespace {

constexpr const char* no_target = "If no node_socket is provided Worker and process_id must be provided";

// Slots of a wrapper's bound arguments.
enum Slot { self_, request_, node_, process_id_, node_socket_, reconnect_, auto_shutdown_, compress_ };

// Bound as a static method, so slot 0 is the node and not self.
py::object api_get_node_socket(Args& a) {
    return web_socket_client()("node"_a = a[0], "process_id"_a = a[1], "client_timeout_sec"_a = a[2],
                               "os_pid"_a = a[3]);
}

// A given socket wins, and node and process_id are then ignored. Without one both are needed. Only
// None counts as missing, so process id 0 is accepted.
py::object socket_for(Args& a) {
    if (!a.is_none(node_socket_)) return a[node_socket_];
    check(!a.is_none(node_) && !a.is_none(process_id_), no_target);
    return a[self_].attr("api_get_node_socket")(a[node_], a[process_id_]);
}

// The operation is the name of a socket method, looked up at the call. All four wrappers go
// through here and differ only in that name and in how they pass on the reply.
py::object send(Args& a, const char* operation) {
    return socket_for(a).attr(operation)(a[request_], "reconnect"_a = a[reconnect_],
                                         "auto_shutdown"_a = a[auto_shutdown_], "compress"_a = a[compress_]);
}

py::object get_str(Args& a) {
    py::tuple reply = send(a, "api_get_str");
    // A reply with text is returned as it came. A None text becomes an empty string, so callers
    // always get a str and must look at the result to tell failure from an empty answer.
    if (!reply[0].is_none()) return std::move(reply);
    return py::make_tuple(py::str(""), reply[1]);
}

// Tells failures of the connection from other failures by the text in details. The match ignores
// case: "WebSocket closed" is lowered to "websocket closed" and gives true. A successful result or
// one without details gives false.
py::object is_webs_error(Args& a) {
    py::object details = a[0].attr("details");
    std::string text = details.is_none() ? "" : text_of(details.attr("lower")());
    if (truthy(a[0].attr("success")) || text.empty()) return py::bool_(false);
    return py::bool_(text.find("websocket") != std::string::npos);
}

// The order of the arguments must match the Slot enum, because send and socket_for read them by
// position. An argument added here needs its slot at the same place.
Fn wrapper(const char* name, const char* returns) {
    return std::move(Fn(name)
                         .arg("self")
                         .arg("request", "HLVRequest")
                         .arg("node", py::none(), "Optional[CloudNode]")
                         .arg("process_id", py::none(), "Optional[int]")
                         .arg("node_socket", py::none(), "Optional[WebSocketClient]")
                         .arg("reconnect", py::bool_(true), "bool")
                         .arg("auto_shutdown", py::bool_(true), "bool")
                         .arg("compress", py::none(), "Optional[bool]")
                         .returns(returns));
}

}  // namespace

void bind_requests(ClassBuilder& c) {
    c.static_method(Fn("api_get_node_socket")
                        .arg("node", "CloudNode")
                        .arg("process_id", py::none(), "Optional[int]")
                        .arg("client_timeout_sec", py::none(), "Optional[int]")
                        .arg("os_pid", py::int_(-1), "int")
                        .returns("WebSocketClient"),
                    api_get_node_socket);
    c.method(wrapper("get_str", "Tuple[str, OPResult]"), get_str);
    c.method(wrapper("get_response", "HLVResponse"), [](Args& a) { return send(a, "api_get_response"); });
    c.static_method(Fn("is_webs_error").arg("op_result", "OPResult").returns("bool"), is_webs_error);
    c.method(wrapper("get_df", "Tuple[Optional[pd.DataFrame], Optional[dict], OPResult]"),
             [](Args& a) { return send(a, "api_get_df"); });
    c.method(wrapper("get_op_result", "OPResult"), [](Args& a) { return send(a, "api_get_op_result"); });
}

}  // namespace hlv::node_api
