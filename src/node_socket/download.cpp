// Downloads over one worker-to-app stream.  The worker's status listing
// comes first: it leaves unchanged files out of the request and tells the
// size of every file to come, so that each file replaces its local copy only
// once it has arrived whole, and a part of a file nobody asked for is refused.
#include <memory>
#include <optional>

#include "common/errors.hpp"
#include "node_socket/file_receiver.hpp"
#include "node_socket/client.hpp"
#include "node_socket/transfer_common.hpp"
#include "node_socket/support.hpp"

namespace hlv::node_socket {

namespace {

using namespace pybind11::literals;

py::object os_path(const char* name) { return import_attr("os.path", name); }

py::object path_rule() { return import_attr(module_name, "WebSocketClient").attr("_generate_path_for_local"); }

py::object path_for_local(py::handle node_path, py::handle local_dir, py::handle cut) {
    return path_rule()(node_path, local_dir, cut);
}

// Whether `target` lies strictly below `root`, both made absolute and
// normalised by os.path.abspath, so that comparing the texts compares names.
bool below(const std::string& target, const std::string& root) {
    const char sep = text_of(import_attr("os", "sep"))[0];
    const bool ends = !root.empty() && root.back() == sep;  // a root of the file system
    return target.size() > root.size() + (ends ? 0 : 1) && target.compare(0, root.size(), root) == 0 &&
           (ends || target[root.size()] == sep);
}

// A worker path must not climb out of the local directory, by dot-dot
// segments or by turning absolute.
bool inside(py::handle local_path, py::handle local_dir) {
    py::object abspath = os_path("abspath");
    return below(text_of(abspath(local_path)), text_of(abspath(local_dir)));
}

// A part's path that leaves the directory is an AssertionError; not skipped
// under -O: this guards the disk, not the caller's logic.
void require_inside(py::handle local_path, py::handle local_dir) {
    if (inside(local_path, local_dir)) return;
    PyErr_SetNone(PyExc_AssertionError);
    throw py::error_already_set();
}

py::object write_part(Args& a) {
    py::object self = a[0], data = a[1], footer = a[3];
    py::object local_dir = self.attr("_local_dir_to_download_files");
    check(truthy(local_dir) && truthy(footer) && footer.contains("NODE_PATH"), "");
    const bool continues = footer.contains("FILE_CHUNK") && py::object(footer["FILE_CHUNK"]).is(py::bool_(true));
    py::object epoch = footer.contains("FILE_MODIFIED_EPOCH") ? py::object(footer["FILE_MODIFIED_EPOCH"]) : py::none();
    py::object node_path = footer["NODE_PATH"];
    FileReceiver::check_name(node_path, "a part of");
    py::object local_path = path_for_local(node_path, local_dir, self.attr("_node_path_to_cut_for_download"));
    require_inside(local_path, local_dir);
    receive_piece(self, text_of(node_path), continues, epoch, data);
    debug(self, "Saved file " + text_of(local_path) + " file op: " + (continues ? "ab" : "wb"));
    return py::none();
}

// The worker's listing of the paths; a download cannot go on without it.
py::list worker_listing(py::handle self, py::handle node_paths, py::handle recursive) {
    py::object response = query_worker_status(self, node_paths, recursive);
    py::object result = response.attr("op_result");
    if (!is_success(result)) raise(PyExc_SystemError, "Cloud not download files. " + text_of(result.attr("msg")));
    py::object listed = response.attr("file_status_list");
    check(!listed.is_none(), "");
    return listed;
}

py::list local_statuses(py::handle node_paths, py::handle local_dir, py::handle cut, py::handle recursive) {
    py::object get_status = import_attr("halvoracore.disk_file", "LocalFile").attr("get_file_status");
    py::list local;
    for (py::handle entry : node_paths)
        local.attr("extend")(get_status(path_for_local(entry, local_dir, cut), "recursive"_a = recursive));
    return local;
}

struct Plan {
    py::list changed;     // the worker paths of the files to come
    py::object receiver;  // a FileReceiver that expects them
};

// The listed files to download (all of them, or those that differ from
// their local copy), each with its local target and listed size.  Every
// listed file must be a requested path or lie below one, and land inside
// the local directory.
Plan plan(py::handle self, Args& a) {
    py::object node_paths = a[1], local_dir = a[2], cut = a[3], recursive = a[4];
    const bool skip = truthy(a[5]);
    py::list listed = worker_listing(self, node_paths, recursive);
    std::optional<StatusIndex> local;
    if (skip) local.emplace(local_statuses(node_paths, local_dir, cut, recursive));
    py::object abspath = os_path("abspath"), rule = path_rule();
    const std::string root = text_of(abspath(local_dir));
    Plan out{py::list(), py::cast(std::make_unique<FileReceiver>(root, node_paths))};
    FileReceiver& receiver = out.receiver.cast<FileReceiver&>();
    for (py::handle record : listed) {
        py::object node_path = record.attr("file_path"), size = record.attr("file_size"), epoch = record.attr("file_epoch");
        FileReceiver::check_name(node_path);
        py::object target = rule(node_path, local_dir, cut), absolute = abspath(target);
        if (!below(text_of(absolute), root))
            throw py::value_error(text_of(node_path) + " would be stored outside the target folder " + text_of(local_dir));
        ExpectedFile file = receiver.check(node_path, absolute, size, epoch);
        // A file missing on both sides is not unchanged: the worker is asked, and says it is missing.
        if (local && file.size >= 0 && local->unchanged(text_of(target), size, epoch)) continue;
        receiver.expect(text_of(node_path), std::move(file));
        out.changed.append(node_path);
    }
    return out;
}

py::object download(Args& a) {
    py::object self = a[0], node_paths = a[1], local_dir = a[2], recursive = a[4];
    debug(self, "Downloading files to " + text_of(local_dir));
    self.attr("_local_dir_to_download_files") = local_dir;
    self.attr("_node_path_to_cut_for_download") = a[3];
    Plan wanted = plan(self, a);
    py::object paths = truthy(a[5]) ? py::object(wanted.changed) : node_paths;
    if (py::len(paths) == 0) {
        debug(self, "Have no files to download");
        return py::none();
    }
    py::object request = import_attr("halvoracore.wire_messages", "DownloadFilesRequest")(
        "node_path_list"_a = paths, "recursive"_a = recursive);
    self.attr("multi_part_node_to_app_receive_handler") = self.attr("_api_download_files_request_handler");
    run_download_stream(self, self, request, wanted.receiver);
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
