// FileTransferManager: picks the handler of a definition's type, gives it a
// worker process where it needs one, and reports the transfer's status.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "transfer_planner/support.hpp"

namespace hlv::transfer_planner {

namespace {

py::object status(const char* name) { return member("FileTransferStatus", name); }

// A new manager has done no work: the handler stays None and the status INITIAL until get_ready.
py::object init(Args& a) {
    py::object self = a[0];
    self.attr("logger") = global("get_logger")(global("Log").attr("CORE"));
    self.attr("file_transfer_def") = a[1];
    self.attr("on_file_package_transferred") = a[2];
    self.attr("status") = status("INITIAL");
    self.attr("handler") = py::none();
    return py::none();
}

py::object create_node_socket(Args& a) {
    py::object api = import_attr("halvoracore.node_api", "node_api_glbl");
    py::tuple created(api.attr("create_process")(a[1]));
    // Item 0 is the socket and item 2 the result that tells whether creation failed; item 1 is not
    // used here.
    py::object socket = created[0], result = created[2];
    if (truthy(result.attr("error"))) {
        // The result's message is the exception's only argument, whatever it holds.
        py::object error = py::reinterpret_borrow<py::object>(PyExc_ConnectionError)(result.attr("msg"));
        PyErr_SetObject(PyExc_ConnectionError, error.ptr());
        throw py::error_already_set();
    }
    // A result without an error but with no socket is refused too, so no handler is built around
    // None.
    if (socket.is_none()) raise(PyExc_ConnectionError, "Could not create connection. (node_socket)");
    return socket;
}

// The steps of one row of the handler table, in the row's order.
class HandlerPlan {
public:
    // The manager is held as a borrowed handle, so a plan must not outlive the call that created
    // it.
    HandlerPlan(py::handle self) : self_(self), def_(self.attr("file_transfer_def")) {}

    void require_node(const char* field) const { check(!def_.attr(field).is_none(), ""); }
    void require_kind(const char* field, const char* class_name) const { check(is_kind(def_.attr(field), class_name), ""); }
    void require_same_node() const { check(py::object(def_.attr("source_node")).equal(py::object(def_.attr("target_node"))), ""); }
    // Keeps the socket for build, so it has to run first in each row that passes one; until then
    // socket_ is None. The call goes through the Python method and so honours an override.
    void connect(const char* field) { socket_ = self_.attr("_create_node_socket")(def_.attr(field)); }

    // The handler class built with (socket, the named fields..., the shared five).
    py::object build(const char* class_name, std::initializer_list<const char*> fields, bool with_socket = true) const {
        // Handlers take these by position. For LOCAL_TO_CLOUD the list is the socket,
        // target_conn_conf and the shared five, seven in all, which that handler's constructor
        // reads as a[1] to a[7]. A change of order here must be made in the constructors as well.
        py::list args;
        if (with_socket) args.append(socket_);
        for (const char* field : fields) args.append(def_.attr(field));
        args.append(def_.attr("source_path_list"));
        args.append(def_.attr("target_dir_path"));
        args.append(self_.attr("on_file_package_transferred"));
        args.append(def_.attr("source_path_to_cut"));
        args.append(def_.attr("skip_unmodified_files"));
        return import_attr("halvoracore.transfer_handlers", class_name)(*py::tuple(args));
    }

    bool is(const char* type) const { return py::object(def_.attr("file_transfer_type")).equal(member("FileTransferType", type)); }

private:
    py::handle self_;
    py::object def_;
    py::object socket_ = py::none();
};

// Tests the types one by one and builds the handler of the first that fits. In each row that
// connects, require_node comes before connect, so a missing node fails before a process is
// created.
py::object get_handler(Args& a) {
    HandlerPlan plan(a[0]);
    if (plan.is("LOCAL_TO_NODE")) {
        plan.require_node("target_node");
        plan.connect("target_node");
        return plan.build("LocalToWorkerFileTransferHandler", {});
    }
    if (plan.is("NODE_TO_LOCAL")) {
        plan.require_node("source_node");
        plan.connect("source_node");
        return plan.build("NodeToLocalFileTransferHandler", {});
    }
    // The one type without a worker: with_socket is false, so the argument list has no place for a
    // socket, not even a None.
    if (plan.is("LOCAL_TO_LOCAL")) return plan.build("LocalToLocalFileTransferHandler", {}, false);
    if (plan.is("LOCAL_TO_CLOUD")) {
        // The files reach object storage by way of a worker process, so a cloud target needs a
        // node as well.
        plan.require_node("target_node");
        plan.connect("target_node");
        return plan.build("LocalToCloudFileTransferHandler", {"target_conn_conf"});
    }
    // Both types work through the source node and take both configurations; only the expected
    // target kind and the handler class differ.
    if (plan.is("CLOUD_TO_CLOUD") || plan.is("CLOUD_TO_LOCAL")) {
        const bool to_cloud = plan.is("CLOUD_TO_CLOUD");
        plan.require_node("source_node");
        plan.connect("source_node");
        plan.require_kind("source_conn_conf", "S3ConnConf");
        plan.require_kind("target_conn_conf", to_cloud ? "S3ConnConf" : "LocalFileConnConf");
        return plan.build(to_cloud ? "CloudToCloudFileTransferHandler" : "CloudToLocalFileTransferHandler",
                          {"source_conn_conf", "target_conn_conf"});
    }
    if (plan.is("NODE_TO_SAME_NODE")) {
        // The definition made the same test when its type was derived, but its fields can have
        // been changed since.
        plan.require_same_node();
        plan.require_kind("source_conn_conf", "WorkerFileConnConf");
        plan.require_kind("target_conn_conf", "WorkerFileConnConf");
        plan.require_node("source_node");
        plan.connect("source_node");
        return plan.build("WorkerToSameWorkerFileTransferHandler", {"source_conn_conf"});
    }
    if (plan.is("NODE_TO_CLOUD")) {
        plan.require_kind("source_conn_conf", "WorkerFileConnConf");
        plan.require_kind("target_conn_conf", "S3ConnConf");
        plan.require_node("source_node");
        plan.connect("source_node");
        return plan.build("NodeToCloudFileTransferHandler", {"target_conn_conf"});
    }
    // Reached when the type equals none of those tested above.
    raise(PyExc_NotImplementedError,
          "File transfer type: " + text_of(a[0].attr("file_transfer_def").attr("file_transfer_type")) + " not supported.");
}

py::object get_ready(Args& a) {
    py::object self = a[0];
    // Each call builds a new handler, and with it a new worker process for the types that use one.
    // The field is set before the lists load, so a failed load still leaves the handler there.
    self.attr("handler") = self.attr("_get_handler")();
    py::object handler = self.attr("handler");
    py::object result = handler.attr("load_source_file_status")();
    // A failed source listing ends the call before the targets are listed. The status stays as it
    // was, so after a first failure it is still INITIAL and the next transfer prepares again.
    if (!truthy(result.attr("success"))) return result;
    result = handler.attr("load_target_file_status")();
    // READY means that both lists were loaded; the answer returned is that of the target listing.
    if (truthy(result.attr("success"))) self.attr("status") = status("READY");
    return result;
}

py::object transfer(Args& a) {
    py::object self = a[0];
    // Preparation happens only from INITIAL. In any other state, READY after an explicit get_ready
    // for instance, the existing handler and its loaded lists are used.
    if (py::object(self.attr("status")).equal(status("INITIAL"))) {
        // Runs outside the try block, so an exception during preparation, such as a failed
        // connection, reaches the caller and does not become a result. A load that merely reports
        // no success shows in the status tested next.
        self.attr("get_ready")();
        if (!py::object(self.attr("status")).equal(status("READY")) || self.attr("handler").is_none())
            return op_result({{"error", py::bool_(true)}, {"msg", py::str("Couldn't start transfer. FileTransfer is not ready.")}});
    }
    check(!self.attr("handler").is_none(), "");
    // Set before the handler starts, so a progress callback that looks at the manager sees a
    // running transfer.
    self.attr("status") = status("IN_PROGRESS");
    try {
        self.attr("handler").attr("transfer")();
        self.attr("status") = status("FINISHED");
        return op_result({{"success", py::bool_(true)}, {"msg", py::str("Transfer finished successfully")}});
    } catch (py::error_already_set& e) {
        // KeyboardInterrupt and SystemExit do not derive from Exception: they pass on to the
        // caller, and the status remains IN_PROGRESS.
        if (!e.matches(PyExc_Exception)) throw;
        HandledException handled(e);
        py::dict trace;
        // A true `exc_info` makes Python's logging ask for the exception being handled, which a
        // C++ catch alone does not make current; hence `handled` above.
        trace["exc_info"] = py::bool_(true);
        self.attr("logger").attr("error")("Transfer stopped with error", **trace);
        self.attr("status") = status("STOPPED_WITH_ERROR");
        // The caller gets a result and no exception, so it has to look at `error` to notice the
        // failure; the details are in the log.
        return op_result({{"error", py::bool_(true)}, {"msg", py::str("Transfer stopped with error")}, {"exc_info", py::bool_(true)}});
    }
}

}  // namespace

void make_manager(py::module_ m) {
    ClassBuilder c(m, "FileTransferManager");
    c.method(Fn("__init__")
                 .arg("self")
                 .arg("file_transfer_def", "FileTransferDef")
                 .arg("on_file_package_transferred", py::none(), "Optional[Callable[[str, int], None]]"),
             init);
    c.method(Fn("get_ready").arg("self").returns("OPResult"), get_ready);
    c.method(Fn("transfer").arg("self").returns("OPResult"), transfer);
    // These two are Python methods because get_ready and HandlerPlan call them through self, where
    // a subclass can replace them.
    c.method(Fn("_get_handler").arg("self").returns("FileTransferHandler"), get_handler);
    c.method(Fn("_create_node_socket").arg("self").arg("node", "CloudNode").returns("WebSocketClient"),
             create_node_socket);
    c.build();
}

}  // namespace hlv::transfer_planner
