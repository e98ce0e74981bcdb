// Downloads over one worker-to-app stream: an optional status query leaves
// unchanged files out of the request, then every part the worker sends is
// written under the local directory by the receive handler.
#include "common/errors.hpp"
#include "node_socket/client.hpp"
#include "node_socket/transfer_common.hpp"
#include "node_socket/support.hpp"

namespace hlv::node_socket {

namespace {

py::object os_path(const char* name) { return import_attr("os.path", name); }

py::object path_for_local(py::handle node_path, py::handle local_dir, py::handle cut) {
    return import_attr(module_name, "WebSocketClient").attr("_generate_path_for_local")(node_path, local_dir, cut);
}

// A worker path must not climb out of the local directory, by dot-dot
// segments or by turning absolute.
bool inside(py::handle local_path, py::handle local_dir) {
    py::object abspath = os_path("abspath");
    py::object root = abspath(local_dir), target = abspath(local_path);
    py::object common = import_attr("os.path", "commonpath")(py::make_tuple(root, target));
    return common.equal(root) && !target.equal(root);
}

py::object write_part(Args& a) {
    py::object self = a[0], data = a[1], footer = a[3];
    py::object local_dir = self.attr("_local_dir_to_download_files");
    check(truthy(local_dir) && truthy(footer) && footer.contains("NODE_PATH"), "");
    const char* mode = "wb";
    py::object epoch = py::int_(-1);
    if (footer.contains("FILE_CHUNK") && py::object(footer["FILE_CHUNK"]).is(py::bool_(true))) mode = "ab";
    if (footer.contains("FILE_MODIFIED_EPOCH")) epoch = footer["FILE_MODIFIED_EPOCH"];
    py::object local_path = path_for_local(footer["NODE_PATH"], local_dir, self.attr("_node_path_to_cut_for_download"));
    // Not skipped under -O: this guards the disk, not the caller's logic.
    if (!inside(local_path, local_dir)) {
        PyErr_SetNone(PyExc_AssertionError);
        throw py::error_already_set();
    }
    py::object folder = os_path("dirname")(local_path);
    if (truthy(folder) && !truthy(os_path("exists")(folder))) {
        py::dict kwargs;
        kwargs["exist_ok"] = py::bool_(true);
        import_attr("os", "makedirs")(folder, **kwargs);
    }
    py::object file = py::module_::import("builtins").attr("open")(local_path, mode);
    try {
        file.attr("write")(data);
    } catch (py::error_already_set&) {
        file.attr("close")();
        throw;
    }
    file.attr("close")();
    if (epoch.cast<double>() > 0) import_attr("os", "utime")(local_path, py::make_tuple(epoch, epoch));
    debug(self, "Saved file " + text_of(local_path) + " file op: " + mode);
    return py::none();
}

py::list files_to_download(py::handle self, py::handle node_paths, py::handle local_dir, py::handle cut,
                           py::handle recursive) {
    py::object response = query_worker_status(self, node_paths, recursive);
    py::object remote = py::list();
    if (is_success(response.attr("op_result"))) {
        remote = response.attr("file_status_list");
        check(!remote.is_none(), "");
    }
    py::object get_status = import_attr("halvoracore.disk_file", "LocalFile").attr("get_file_status");
    py::dict by_recursion;
    by_recursion["recursive"] = recursive;
    py::list local;
    for (py::handle entry : node_paths)
        local.attr("extend")(get_status(path_for_local(entry, local_dir, cut), **by_recursion));
    py::list wanted;
    for (py::handle record : remote) {
        std::string target = text_of(path_for_local(record.attr("file_path"), local_dir, cut));
        if (!unchanged(target, record.attr("file_size"), record.attr("file_epoch"), local))
            wanted.append(record.attr("file_path"));
    }
    return wanted;
}

py::object download(Args& a) {
    py::object self = a[0], node_paths = a[1], local_dir = a[2], cut = a[3], recursive = a[4];
    debug(self, "Downloading files to " + text_of(local_dir));
    self.attr("_local_dir_to_download_files") = local_dir;
    self.attr("_node_path_to_cut_for_download") = cut;
    py::object wanted = truthy(a[5]) ? files_to_download(self, node_paths, local_dir, cut, recursive) : node_paths;
    if (py::len(wanted) == 0) {
        debug(self, "Have no files to download");
        return py::none();
    }
    py::dict fields;
    fields["node_path_list"] = wanted;
    fields["recursive"] = recursive;
    py::object request = import_attr("halvoracore.wire_messages", "DownloadFilesRequest")(**fields);
    self.attr("multi_part_node_to_app_receive_handler") = self.attr("_api_download_files_request_handler");
    py::object result = self.attr("api_start_multipart_node_to_app")(request);
    if (!is_success(result)) raise(PyExc_SystemError, "Cloud not download files. " + text_of(result.attr("msg")));
    return py::none();
}

}  // namespace

void bind_download(ClassBuilder& c) {
    c.method(Fn("_api_download_files_request_handler")
                 .arg("self")
                 .arg("file_data", "bytes")
                 .arg("_", "Optional[OPResult]")
                 .arg("footer_dict", "Optional[dict]"),
             write_part);
    c.method(transfer_call("api_download_files", "node_path_list", "client_dir_path", "node_path_to_cut"), download);
}

}  // namespace hlv::node_socket
