// Transfers a worker carries out itself: a copy within its own disk and an
// upload of its files to object storage, each one request over the socket.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "transfer_handlers/classes.hpp"
#include "transfer_handlers/paths.hpp"
#include "transfer_handlers/skip_rule.hpp"

namespace hlv::transfer_handlers {

namespace {

// Serves both handler classes, which differ only in the field that receives the configuration.
// Self, the socket and the configuration take the indexes 0 to 2, so the shared arguments start at
// 3.
py::object init_with(Args& a, const char* conn_conf_field) {
    init_base("FileTransferHandler", a[0], common_tail(a, 3));
    a[0].attr("node_socket") = a[1];
    a[0].attr(conn_conf_field) = a[2];
    return py::none();
}

py::object convert(Args& a) {
    py::object self = a[0], cut = self.attr("source_path_to_cut");
    const std::string folder = text_of(self.attr("target_dir_path"));
    py::list targets;
    for (py::handle source : self.attr("source_path_list")) {
        // Checked inside the loop, so an empty source list passes without a cut, while the first
        // source of a filled list needs one.
        check(!cut.is_none(), "");
        // The request to the worker does not carry these paths; it sends the sources, the folder
        // and the cut from path_fields.
        targets.append(py::str(posix_join(folder, cut_every(text_of(source), cut))));
    }
    return std::move(targets);
}

// The stored statuses serve twice in run_on_worker: for the check on missing files beforehand, and
// for the names and sizes reported afterwards.
py::object load_source(Args& a) {
    py::object loader = global("WorkerFileStatusLoader")(a[0].attr("node_socket"));
    return keep_list(a[0], "source_file_status_list", loader.attr("load")(a[0].attr("source_path_list")));
}

// Sends the request, then reports every source file once the worker has
// done the work; a worker that reports no success fails the transfer.
void run_on_worker(py::handle self, py::object request) {
    // One missing source stops the whole transfer here, before the worker has been asked for
    // anything.
    py::object listed = self.attr("source_file_status_list");
    if (!listed.is_none())
        for (py::handle status : listed) refuse_missing(status);
    // A single request covers the whole list, so there is one result for all files and no outcome
    // for each.
    py::object result = self.attr("node_socket").attr("api_get_op_result")(
        request, **kwargs({{"reconnect", py::bool_(true)}, {"auto_shutdown", py::bool_(false)}}));
    const bool success = truthy(result.attr("success"));
    DebugLog{self}(std::string("Success : ") + (success ? "True" : "False") + " \n Msg : " + text_of(result.attr("msg")));
    // The manager's transfer catches this error, logs it and turns it into a result with the
    // status STOPPED_WITH_ERROR.
    if (!success) raise(PyExc_SystemError, "Could not transfer files. " + text_of(result.attr("msg")));
    listed = self.attr("source_file_status_list");
    check(!listed.is_none(), "");
    // Each file is reported once with its full size as listed before the work, unlike an upload
    // from this machine, which reports each chunk. Two files of 10 and 20 bytes give two calls,
    // both after the worker has finished.
    for (py::handle status : listed) self.attr("_send_file_transfer_info")(status.attr("file_path"), status.attr("file_size"));
}

// Returns a new dict on each call, so upload_from_worker can add its own field to it.
py::dict path_fields(py::handle self) {
    return kwargs({{"source_path_list", self.attr("source_path_list")},
                   {"target_dir_path", self.attr("target_dir_path")},
                   {"source_path_to_cut", self.attr("source_path_to_cut")}});
}

py::object copy_on_worker(Args& a) {
    run_on_worker(a[0], global("CopyFilesRequest")(**path_fields(a[0])));
    return py::none();
}

py::object upload_from_worker(Args& a) {
    py::object conn_conf = a[0].attr("target_conn_conf");
    // Tested before the request is built, so a configuration of another kind never reaches the
    // worker.
    check(py::isinstance(conn_conf, global("S3ConnConf")), "");
    py::dict fields = path_fields(a[0]);
    fields["conn_conf"] = conn_conf;
    run_on_worker(a[0], global("UploadWorkerFilesRequest")(**fields));
    return py::none();
}

}  // namespace

void make_worker_handlers(py::module_ m) {
    // Both classes derive straight from FileTransferHandler and not from the upload base, since no
    // file content passes through this process.
    const std::initializer_list<const char*> base = {"FileTransferHandler"};
    ClassBuilder same(m, "WorkerToSameWorkerFileTransferHandler", bases(m, base));
    same.method(handler_init({{"node_socket", "WebSocketClient"}, {"source_conn_conf", "WorkerFileConnConf"}}),
                [](Args& a) { return init_with(a, "source_conn_conf"); });
    same.method(plain("convert_source_paths_to_target_paths", "List[str]"), convert);
    same.method(plain("load_source_file_status"), load_source);
    // Sources and targets lie on one worker's disk, so both lists come through the same socket and
    // the same kind of loader.
    same.method(plain("load_target_file_status"), [](Args& a) {
        py::object loader = global("WorkerFileStatusLoader")(a[0].attr("node_socket"));
        return keep_list(a[0], "target_file_status_list", loader.attr("load")(a[0].attr("target_path_list")));
    });
    same.method(plain("transfer"), copy_on_worker);
    same.build();

    ClassBuilder cloud(m, "NodeToCloudFileTransferHandler", bases(m, base));
    cloud.method(handler_init({{"node_socket", "WebSocketClient"}, {"target_conn_conf", "ConnConf"}}),
                 [](Args& a) { return init_with(a, "target_conn_conf"); });
    cloud.method(plain("convert_source_paths_to_target_paths", "List[str]"), convert);
    cloud.method(plain("load_source_file_status"), load_source);
    // The targets lie in object storage, so this loader also needs the configuration that
    // init_with stored; the sources are still listed through the socket alone.
    cloud.method(plain("load_target_file_status"), [](Args& a) {
        py::object loader = global("CloudFileStatusLoader")(a[0].attr("node_socket"), a[0].attr("target_conn_conf"));
        return keep_list(a[0], "target_file_status_list", loader.attr("load")(a[0].attr("target_path_list")));
    });
    cloud.method(plain("transfer"), upload_from_worker);
    cloud.build();
}

}  // namespace hlv::transfer_handlers
