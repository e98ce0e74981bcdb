// The request primitive: send one framed request, then read its reply (or
// every message of a worker-to-app stream) and turn the footer into a result.

#include "common/errors.hpp"
#include "node_socket/client.hpp"
#include "node_socket/framing.hpp"
#include "node_socket/support.hpp"

namespace hlv::node_socket {

namespace {

// Picks the failures worth another attempt: a refused connection and three errors of the websocket
// package. Anything else, such as a timeout, ends the attempts at once.
bool is_retryable_connect_error(py::error_already_set& e) {
    if (e.matches(PyExc_ConnectionRefusedError)) return true;
    for (const char* name :
         {"WebSocketConnectionClosedException", "WebSocketBadStatusException", "WebSocketProxyException"})
        if (e.matches(import_attr("websocket", name))) return true;
    return false;
}

// The order matters: `connected` is read only once `webs` is known not to be None.
bool needs_connect(py::handle self, bool reconnect) {
    if (reconnect) return true;
    py::object webs = self.attr("webs");
    return webs.is_none() || !truthy(webs.attr("connected"));
}

// Calls `connect` until it succeeds, fails in a way not worth retrying or uses up the retries.
// `retries` counts the repeats, not the calls: a setting of 3 allows four calls in all.
void connect_with_retries(py::handle self, py::handle request, bool retry_connecting) {
    long retries = 0;
    while (true) {
        try {
            connect(self);
            return;
        } catch (py::error_already_set& e) {
            if (!is_retryable_connect_error(e)) throw;
            py::object defs = core_def();
            if (retry_connecting && retries < defs.attr("RETRY_AFTER_CONNECTION_REFUSED").cast<long>()) {
                import_attr("time", "sleep")(defs.attr("RETRY_SEC_AFTER_CONNECTION_REFUSED"));
                ++retries;
                continue;
            }
            // Reached only when no retry is left, so attempts that are retried leave no trace from
            // here.
            if (!skips_logging(request)) {
                HandledException handled(e);
                debug_with_trace(self, "Connection error details:");
            }
            throw;
        }
    }
}

// `OP_RESULT` must be present, which the caller tests first; the message and details are optional
// and become None.
py::object result_of(const py::dict& footer) {
    py::dict kwargs;
    kwargs["status"] = footer["OP_RESULT"];
    kwargs["msg"] = footer.contains("OP_RESULT_MSG") ? py::object(footer["OP_RESULT_MSG"]) : py::none();
    kwargs["details"] = footer.contains("OP_RESULT_DETAILS") ? py::object(footer["OP_RESULT_DETAILS"]) : py::none();
    return op_result_type()(**kwargs);
}

// Asked once per exchange. It also spares work, because the length of a received text is found by
// scanning all of it.
bool logs_debug(py::handle self, py::handle request) {
    py::object debug_level = import_attr("logging", "DEBUG");
    return !skips_logging(request) && truthy(self.attr("logger").attr("isEnabledFor")(debug_level));
}

struct Received {
    IncomingMessage in;
    py::object op_result = py::none();
};

// Reads one message and applies what its footer says: the worker's result,
// the end of a stream and the custom record.
Received receive_one(py::handle self, WsChannel& wire, const Limits& limits, py::object& custom, bool log,
                     const std::string& name) {
    Received r{read_message(wire, limits)};
    const IncomingMessage& in = r.in;
    if (log) debug(self, "Received for " + name + ", message of " + std::to_string(in.length()) + " bytes.");
    if (log && in.decompressed) debug(self, "Decompressed to " + std::to_string(in.body_length()) + " bytes.");
    // Without footer entries the result stays None and `custom` keeps its value, so a record from
    // an earlier message of a stream survives later messages that carry none.
    if (!in.footer.is_none() && py::len(in.footer) > 0) {
        py::dict footer = in.footer;
        if (footer.contains("OP_RESULT")) r.op_result = result_of(footer);
        // Done before the caller looks at the stream flag, so a reset made here already counts for
        // this same message.
        if (footer.contains("STOP_MULTI_PART_NODE_TO_APP") && truthy(footer["STOP_MULTI_PART_NODE_TO_APP"]))
            self.attr("reset_multi_part_state")();
        if (footer.contains("CUSTOM_RESPONSE_DICT")) {
            custom = footer["CUSTOM_RESPONSE_DICT"];
            if (log) debug(self, "Received for " + name + ", message: \n" + text_of(custom));
        }
    }
    return r;
}

// Both download handlers write each part before they return, so they read it
// straight from the receive buffer; any other handler may keep what it is
// given and gets a body of its own.
bool writes_before_return(py::handle handler) {
    // Recognised by name alone: renaming that handler would quietly give it copies instead.
    // Callables without a `__name__`, such as partial objects, also get copies.
    return py::hasattr(handler, "__name__") &&
           text_of(handler.attr("__name__")) == "_api_download_files_request_handler";
}

void hand_to(py::handle handler, const Received& r) {
    // Passes one stream part to the handler, as a copy or as a view of the connection's buffer,
    // depending on `writes_before_return`.
    check(!handler.is_none(), "Started multi_part_receive but not provided handler in init()");
    if (!writes_before_return(handler)) {
        handler(r.in.owned_body(), r.op_result, r.in.footer);
        return;
    }
    // Released however the handler ends, so that a part kept after all fails
    // loudly instead of changing under its holder at the next receive.
    py::object lent = r.in.lent_body();
    auto release = [&lent] {
        // A text part is lent as a str, which has nothing to release.
        if (PyMemoryView_Check(lent.ptr())) lent.attr("release")();
    };
    try {
        handler(lent, r.op_result, r.in.footer);
    } catch (py::error_already_set&) {
        release();
        throw;
    }
    release();
}

// A stream that stops without its stop message is cut, not finished: a
// failed result of the worker's is handed back, anything else is an error.
py::object cut_stream(const Received& r) {
    // A success result does not excuse the missing stop message, so it ends in the error below
    // too.
    if (!r.op_result.is_none() && !is_success(r.op_result)) return r.op_result;
    raise(PyExc_SystemError, "The worker's stream broke off: a message without body before its stop message");
}

// Finds the model by appending `Response` to the name, so `Ping` would look up `PingResponse`; a
// name without such a model raises.
py::object create_response_obj(py::handle name, py::handle response_dict) {
    py::object models = py::module_::import("halvoracore.wire_messages");
    return models.attr((text_of(name) + "Response").c_str()).attr("model_validate")(response_dict);
}

}  // namespace

// Sends one message on the current connection without opening one: `channel_of` fails when there
// is none.
void send_message(py::handle self, py::handle message, py::handle footer_arg, py::handle compress_arg) {
    py::object wire = channel_of(self);
    // A footer with entries is used as the caller's own dict, so the compression keys show up in
    // it afterwards. None or an empty dict is replaced by a new one.
    py::dict footer = truthy(footer_arg) ? py::reinterpret_borrow<py::dict>(footer_arg) : py::dict();
    // None leaves the choice to the size rule; any other value decides it outright.
    bool compress = compress_arg.is_none() ? wants_compression(message) : truthy(compress_arg);
    py::object node = self.attr("node");
    // Frames carry no headers: the bearer line went with the handshake, but
    // the token is still asked for so that a due renewal happens here.
    if (truthy(node.attr("is_k8s"))) node.attr("get_jwt_access_token")();
    send_framed(wire.cast<WsChannel&>(), message, footer, compress);
    // Reached only when the send did not raise, so a failed send leaves the earlier time in place.
    self.attr("last_request_time") = import_attr("datetime", "datetime").attr("now")();
}

// Runs one exchange: connect if needed, send the request, then read until a reply or a broken
// stream ends it. Returns the body, the custom record and the result. Parts of a worker-to-app
// stream go to the handler and are not returned.
py::object api_primitive(py::handle self, py::handle request, bool reconnect, py::handle compress_arg,
                         bool start_app_to_node, bool start_node_to_app, bool retry_connecting,
                         bool* carried_result) {
    check(!(start_app_to_node && start_node_to_app),
          "Cannot start a multi-part send and receive in the same communication");
    py::object custom = py::none();
    // Must come before the send, which needs an open websocket.
    if (needs_connect(self, reconnect)) connect_with_retries(self, request, retry_connecting);
    py::dict footer;
    if (start_app_to_node) {
        self.attr("multi_part_app_to_node") = py::bool_(true);
        footer["START_MULTI_PART_APP_TO_NODE"] = py::bool_(true);
        debug(self, "Starting multi-part app to node");
    }
    if (start_node_to_app) {
        // Set before the request goes out, because the receive loop reads this flag to tell stream
        // parts from a plain reply.
        self.attr("multi_part_node_to_app") = py::bool_(true);
        footer["START_MULTI_PART_NODE_TO_APP"] = py::bool_(true);
        debug(self, "Starting multi-part Worker to app");
    }
    py::object body = request.attr("model_dump_json")();
    // Decided here so that the log line can mention it, then passed on as a plain bool so that
    // `send_message` does not measure the body again.
    bool compress = compress_arg.is_none() ? wants_compression(body) : truthy(compress_arg);
    if (!skips_logging(request))
        debug(self, "Sending request: " + text_of(request.attr("name")) + (compress ? " (will compress)" : "") + ".");
    send_message(self, body, footer, py::bool_(compress));
    const Limits limits = limits_of(self);
    const bool log = logs_debug(self, request);
    const std::string name = text_of(request.attr("name"));
    // This reference keeps the channel and its buffers alive through the loop, even if the
    // client's `_wire` is replaced while a handler runs.
    py::object wire = channel_of(self);
    while (true) {
        Received r = receive_one(self, wire.cast<WsChannel&>(), limits, custom, log, name);
        // Read again for each message, since `receive_one` may just have reset the stream. The
        // message after which the flag is off is returned as the reply.
        bool in_stream = truthy(self.attr("multi_part_node_to_app"));
        if (in_stream && !r.in.empty_body()) {
            hand_to(self.attr("multi_part_node_to_app_receive_handler"), r);
            continue;
        }
        // Still in the stream but without a body: either a failed result is returned with an empty
        // body, or `cut_stream` raises.
        if (in_stream) return py::make_tuple(py::str(""), custom, cut_stream(r));
        // A reply whose body is empty by the marker passes this test; only a message of zero bytes
        // fails it.
        if (r.in.nothing) raise(PyExc_SystemError, "The worker sent an empty message in place of its reply");
        // Lets a caller tell a result the worker sent from the success filled in below. It is
        // written on this path only, so the caller should set a starting value.
        if (carried_result) *carried_result = !r.op_result.is_none();
        return py::make_tuple(r.in.owned_body(), custom, r.op_result.is_none() ? success_result() : r.op_result);
    }
}

// A warning takes precedence over an error, and a result that is neither logs nothing.
void verbose_log_op_result(py::handle self, py::handle op_result) {
    if (truthy(op_result.attr("warning")))
        debug(self, "Connection warning: " + text_of(op_result.attr("msgs")));
    else if (truthy(op_result.attr("error")))
        debug(self, "Connection error: " + text_of(op_result.attr("msgs")));
}

// Takes the Python name as a parameter, so the same send can be bound under more than one name.
void bind_send(ClassBuilder& c, const char* name) {
    c.method(Fn(name)
                 .arg("self")
                 .arg("message", "Union[str, bytes]")
                 .arg("footer_dict", py::none(), "Optional[dict]")
                 .arg("compress", py::none(), "Optional[bool]"),
             [](Args& a) {
                 send_message(a[0], a[1], a[2], a[3]);
                 return py::none();
             });
}

void bind_primitive(ClassBuilder& c) {
    c.static_method(Fn("_create_response_obj").arg("hlv_response_name", "str").arg("hlv_response_dict", "dict").returns("HLVResponse"),
                    [](Args& a) { return create_response_obj(a[0], a[1]); });
    bind_send(c, "_send_message");
    c.method(Fn("_api_primitive")
                 .arg("self")
                 .arg("request", "HLVRequest")
                 .arg("reconnect", py::bool_(true), "bool")
                 .arg("compress", py::none(), "Optional[bool]")
                 .arg("start_multi_part_app_to_node", py::bool_(false), "bool")
                 .arg("start_multi_part_node_to_app", py::bool_(false), "bool")
                 .arg("retry_connecting", py::bool_(true), "bool"),
             [](Args& a) {
                 // Arguments are taken by position, so these indexes must follow the order of the
                 // declarations above. `compress` is passed on unconverted because None has its
                 // own meaning there.
                 return api_primitive(a[0], a[1], truthy(a[2]), a[3], truthy(a[4]), truthy(a[5]),
                                      truthy(a[6]));
             });
}

void bind_result_log(ClassBuilder& c) {
    c.method(Fn("_verbose_log_op_result").arg("self").arg("op_result", "OPResult"), [](Args& a) {
        verbose_log_op_result(a[0], a[1]);
        return py::none();
    });
}

}  // namespace hlv::node_socket
