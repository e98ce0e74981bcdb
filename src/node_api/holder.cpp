// WebsClientManager: one worker process held for one owner.  An idle socket
// (it has served a request and is disconnected) is handed out again; one
// never opened or still open is replaced.  Once a kill of the held process
// is requested the holder forgets its socket, so it never hands out a
// killed process.
#include "common/errors.hpp"
#include "node_api/api.hpp"

namespace hlv::node_api {

namespace {

// Keeps at most one worker socket per holder and decides on each request whether to reuse it,
// replace it or refuse. get_node_socket first tests the node's free process count, then new_socket
// returns the held socket or creates another through node_api_glbl. Its failures come back as a
// pair of None and an error result, while the two delete methods log theirs and return None. The
// shared state is _node_socket, which kill_held clears and new_socket fills.
constexpr const char* hints =
    "One of the following can help: \n- Close unused worksheets\n- Cancel active connections in Explore tab\n"
    "- Restart the app\n- Create a new Worker\n- Use larger Workers with more capacity";

py::object init(Args& a) {
    py::object self = a[0];
    self.attr("node") = a[1];
    check(!a.is_none(1), "Worker must be provided to create node_socket");
    self.attr("logger") = get_logger("CORE");
    self.attr("_node_socket") = py::none();
    return py::none();
}

std::string class_name(py::handle self) { return text_of(py::type::of(self).attr("__name__")); }

// True only for a known count that is not above zero. A count of None, or an error while reading
// it, gives false, so process creation is still tried and decides the outcome.
bool no_free_capacity(py::handle self) {
    try {
        py::object count = self.attr("node").attr("free_process_count");
        return !count.is_none() && !greater(count, py::int_(0));
    } catch (py::error_already_set& e) {
        // Marks the exception as the one being handled, which the trace in the log line depends
        // on.
        HandledException handled(e);
        log_error(self.attr("logger"), "Could not check for free processes", true);
        return false;
    }
}

bool is_idle(py::handle socket) {
    py::object webs = socket.attr("webs");
    // webs is tested first because an unopened socket may have none, and then there is no
    // connected flag to read.
    return truthy(webs) && !truthy(webs.attr("connected"));
}

// Asks for the held process to end and lets go of its socket.
void kill_held(py::handle self, bool kill_async) {
    py::object socket = self.attr("_node_socket");
    // Cleared before the kill is requested, so the socket is forgotten even if that request
    // raises. The local variable keeps it alive for its process_id.
    self.attr("_node_socket") = py::none();
    node_api_glbl().attr("kill_process")("node"_a = self.attr("node"), "process_id"_a = socket.attr("process_id"),
                                         "kill_async"_a = kill_async);
}

py::tuple new_socket(py::handle self) {
    py::object node = self.attr("node");
    py::object held = self.attr("_node_socket");
    if (!held.is_none()) {
        if (is_idle(held)) {
            log_debug(self.attr("logger"), "Using existing process for Worker: " + text_of(node.attr("instance_id")) +
                                               " - process id: " + text_of(held.attr("process_id")) +
                                               " - class: " + class_name(self));
            return py::make_tuple(held, success());
        }
        // The old process is killed asynchronously here, as deleter's async form does, before the
        // replacement is requested.
        kill_held(self, true);
    }
    py::tuple created = node_api_glbl().attr("create_process")("node"_a = node);
    py::object socket = created[0], result = created[2];
    // On a creation error _node_socket is still None, because it was either empty or cleared by
    // kill_held, so the next call starts afresh.
    if (truthy(result.attr("error"))) return py::make_tuple(py::none(), result);
    check(!self.attr("node").is_none(), "");
    std::string process_id = socket.is_none() ? "?" : text_of(socket.attr("process_id"));
    log_debug(self.attr("logger"), "New process for Worker: " + text_of(node.attr("instance_id")) +
                                       " - process id: " + process_id + " - class: " + class_name(self));
    self.attr("_node_socket") = socket;
    return py::make_tuple(socket, success());
}

py::object get_node_socket(Args& a) {
    py::object self = a[0];
    // Built ahead of the try block since both refusals use it; an error while reading the node's
    // name therefore reaches the caller.
    std::string no_capacity = "Worker " + text_of(self.attr("node").attr("name")) +
                              " does not have any free process capacity left. Please view details for more info.";
    try {
        // The count is tested before the held socket is looked at, so a count of 0 refuses the
        // request whatever is held.
        if (!no_free_capacity(self)) return new_socket(self);
        return py::make_tuple(py::none(),
                              op_result_type()("error"_a = true, "msg"_a = no_capacity, "details"_a = hints));
    } catch (py::error_already_set& e) {
        HandledException handled(e);
        // Any Python exception from new_socket lands here, from the kill as well as the creation,
        // and gets the same message. exc_info is what sets this result apart from a plain refusal.
        py::object result = op_result_type()("error"_a = true, "msg"_a = no_capacity, "details"_a = hints,
                                             "exc_info"_a = true);
        return py::make_tuple(py::none(), result);
    }
}

// Makes the body of both delete methods, which differ in log text and kill_async. The lambda
// stores line as a bare pointer, so pass a string literal or text that outlives the binding.
Impl deleter(const char* line, bool kill_async) {
    return [line, kill_async](Args& a) -> py::object {
        py::object self = a[0];
        try {
            py::object socket = self.attr("_node_socket");
            // Nothing held means nothing to kill, so deleting twice is harmless.
            if (socket.is_none()) return py::none();
            log_debug(self.attr("logger"), line + text_of(socket.attr("process_id")) + " @ worker.uuid: " +
                                               text_of(self.attr("node").attr("uuid")));
            kill_held(self, kill_async);
        } catch (py::error_already_set& e) {
            HandledException handled(e);
            // A failed kill is logged and not raised. kill_held has already dropped the socket by
            // then, so a repeated delete does not retry it.
            log_error(self.attr("logger"), "Couldn't kill process.", true);
        }
        return py::none();
    };
}

}  // namespace

void add_holder(py::module_& m) {
    ClassBuilder c(m, "WebsClientManager");
    c.method(Fn("__init__").arg("self").arg("node", "CloudNode"), init);
    c.method(Fn("get_node_socket").arg("self").returns("Tuple[Optional[WebSocketClient], OPResult]"),
             get_node_socket);
    c.method(Fn("delete").arg("self"), deleter("Killing process id sync: ", false));
    c.method(Fn("delete_async").arg("self"), deleter("Killing process id async: ", true));
    c.build();
}

}  // namespace hlv::node_api
