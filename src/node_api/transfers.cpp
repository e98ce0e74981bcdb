// Ping, logs, the worker-to-app stream, and file transfers, each of which
// runs on a worker process of its own that is killed afterwards.
#include "common/errors.hpp"
#include "node_api/api.hpp"

namespace hlv::node_api {

namespace {

constexpr const char* no_target = "If no node_socket is provided Worker and process_id must be provided";

// self, node, process_id, node_socket, reconnect, auto_shutdown
py::object ping(Args& a) {
    // Returns the round trip in seconds with a success result, or None with the failed result.
    py::object request = wire_message("PingRequest")();
    // The clock starts after the request is built. The time does include opening a socket when the
    // caller gave none, since get_op_result does that.
    double start = monotonic();
    py::object result = a[0].attr("get_op_result")(request, a[1], a[2], a[3], "reconnect"_a = a[4],
                                                   "auto_shutdown"_a = a[5]);
    if (!truthy(result.attr("success"))) return py::make_tuple(py::none(), result);
    return py::make_tuple(py::float_(monotonic() - start), success());
}

// self, view_halvora_log, log_size_mb, node, process_id, node_socket
py::object view_logs(Args& a) {
    py::object request = wire_message("ViewLogsRequest")("view_halvora_log"_a = a[1], "log_size_mb"_a = a[2]);
    // Arguments go by position in the order of the request wrappers: request, node, process_id,
    // node_socket. Reconnect, auto_shutdown and compress keep their defaults.
    py::object response = a[0].attr("get_response")(request, a[3], a[4], a[5]);
    py::object result = response.attr("op_result");
    py::object encoded = py::none();
    // The attribute is read only from a successful response that has it. A failure, a missing log
    // and an empty log all give None as text, and the result tells the first from the other two.
    if (truthy(result.attr("success")) && has_attr(response, "halvora_log")) encoded = response.attr("halvora_log");
    if (encoded.is_none() || !truthy(encoded)) return py::make_tuple(py::none(), py::none(), result);
    // The log arrives as base64 of UTF-8 text. Bytes that do not decode raise an exception here
    // instead of giving a result.
    py::object text = import_attr("base64", "b64decode")(encoded).attr("decode")("utf-8");
    // The second place of the tuple is None on both paths; the log text is in the first.
    return py::make_tuple(text, py::none(), result);
}

// node_socket, node, process_id
py::object clone_logs(Args& a) {
    py::object socket = a[0];
    if (socket.is_none()) {
        check(!a.is_none(1) && !a.is_none(2), no_target);
        // The method is static and has no self, so it builds the socket from the class instead of
        // calling api_get_node_socket on the manager.
        socket = web_socket_client()(a[1], a[2]);
    }
    py::object result = socket.attr("api_get_op_result")("request"_a = wire_message("CloneLogsRequest")());
    // A returned string is the message of a failure; success gives None.
    if (result.is_none() || truthy(result.attr("success"))) return py::none();
    return result.attr("msg");
}

// self, request, node_to_app_receive_handler, node, process_id, node_socket, reconnect, compress
py::object start_multipart_node_to_app(Args& a) {
    py::object socket = a[5];
    if (socket.is_none()) {
        check(!a.is_none(3) && !a.is_none(4), no_target);
        socket = a[0].attr("api_get_node_socket")(a[3], a[4]);
    }
    // The handler must be in place before the request goes out, as parts of the stream may arrive
    // while the call below runs. It stays set on the socket afterwards, also on one the caller
    // passed in.
    socket.attr("multi_part_node_to_app_receive_handler") = a[2];
    return socket.attr("api_start_multipart_node_to_app")(a[1], "reconnect"_a = a[6], "compress"_a = a[7]);
}

// upload_files and download_files share their slots:
// self, path_list, target_dir, path_to_cut, recursive, skip_unmodified_files, node, node_socket
struct Transfer {
    // Looked up on the socket by name, with the five path and option arguments passed by position.
    const char* call;          // the socket's transfer operation
    // True for uploads, where the app sends the parts and must say when it is done; false for
    // downloads.
    bool ends_stream;          // whether this side ends the stream afterwards
    const char* no_process;    // RuntimeError text without a worker process
};

// Takes a process from create_process, runs the transfer on its socket, and kills the process
// whether the transfer returned or threw.
py::object run_transfer(Args& a, const Transfer& how) {
    check(!a.is_none(7) || !a.is_none(6), "If no node_socket is provided Worker must be provided");
    // A given socket only names the worker. The transfer does not run on it but on a new process's
    // socket, so the caller's own connection stays free and is not killed.
    py::object worker = a.is_none(7) ? a[6] : py::object(a[7].attr("node"));
    py::tuple created = a[0].attr("create_process")(worker);
    // Must come before the socket is used, because a failed creation returns None in its place. No
    // process was handed over at this point, so there is none to kill.
    if (!truthy(created[2].attr("success"))) raise(PyExc_RuntimeError, how.no_process);
    py::object socket = created[0];
    auto kill = [&] {
        // kill_async keeps its default of true, so the kill runs on a thread and the transfer
        // returns without waiting for it.
        a[0].attr("kill_process")("node"_a = socket.attr("node"), "process_id"_a = socket.attr("process_id"));
    };
    try {
        socket.attr(how.call)(a[1], a[2], a[3], a[4], a[5]);
        // Stays inside the try, so a failure to end the stream also kills the process.
        if (how.ends_stream) socket.attr("api_stop_multipart_app_to_node")();
    } catch (...) {
        // The handler catches C++ exceptions as well as Python ones, so either way the process
        // does not stay behind. The first exception is then passed on.
        kill();
        throw;
    }
    kill();
    return py::none();
}

// Both transfers share slots but not names. The three names passed in say which side each path is
// on, while their positions stay fixed for run_transfer.
Fn transfer_fn(const char* name, const char* paths, const char* target, const char* cut) {
    return std::move(Fn(name)
                         .arg("self")
                         .arg(paths, "List[str]")
                         .arg(target, "str")
                         .arg(cut, py::none(), "Optional[str]")
                         .arg("recursive", py::bool_(false), "bool")
                         .arg("skip_unmodified_files", py::bool_(true), "bool")
                         .arg("node", py::none(), "Optional[CloudNode]")
                         .arg("node_socket", py::none(), "Optional[WebSocketClient]"));
}

}  // namespace

void bind_transfers(ClassBuilder& c) {
    c.method(Fn("ping")
                 .arg("self")
                 .arg("node", py::none(), "Optional[CloudNode]")
                 .arg("process_id", py::none(), "Optional[int]")
                 .arg("node_socket", py::none(), "Optional[WebSocketClient]")
                 .arg("reconnect", py::bool_(true), "bool")
                 .arg("auto_shutdown", py::bool_(true), "bool")
                 .returns("Tuple[Optional[float], OPResult]"),
             ping);
    c.method(Fn("view_logs")
                 .arg("self")
                 .arg("view_halvora_log", py::bool_(true), "bool")
                 .arg("log_size_mb", py::int_(10), "int")
                 .arg("node", py::none(), "Optional[CloudNode]")
                 .arg("process_id", py::none(), "Optional[int]")
                 .arg("node_socket", py::none(), "Optional[WebSocketClient]")
                 .returns("Tuple[Optional[str], Optional[str], OPResult]"),
             view_logs);
    c.method(Fn("start_multipart_node_to_app")
                 .arg("self")
                 .arg("request", "HLVRequest")
                 .arg("node_to_app_receive_handler", "Callable")
                 .arg("node", py::none(), "Optional[CloudNode]")
                 .arg("process_id", py::none(), "Optional[int]")
                 .arg("node_socket", py::none(), "Optional[WebSocketClient]")
                 .arg("reconnect", py::bool_(true), "bool")
                 .arg("compress", py::none(), "Optional[bool]")
                 .returns("OPResult"),
             start_multipart_node_to_app);
    c.method(transfer_fn("upload_files", "client_path_list", "node_path", "client_path_to_cut"), [](Args& a) {
        return run_transfer(a, {"api_upload_files", true, "Could not create process for upload operation"});
    });
    c.method(transfer_fn("download_files", "node_path_list", "client_dir_path", "node_path_to_cut"), [](Args& a) {
        return run_transfer(a, {"api_download_files", false, "Could not create process for download operation"});
    });
    // Static, with the socket first, so its slots start at node_socket and not at self.
    c.static_method(Fn("clone_logs")
                        .arg("node_socket", py::none(), "Optional[WebSocketClient]")
                        .arg("node", py::none(), "Optional[CloudNode]")
                        .arg("process_id", py::none(), "Optional[int]")
                        .returns("Optional[str]"),
                    clone_logs);
}

}  // namespace hlv::node_api
