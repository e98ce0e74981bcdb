// Uploads over one app-to-worker stream: an optional status query to leave
// unchanged files out, the opening request, then each file as raw parts of
// at most `cloud__upload_chunk_mb` MiB.  The caller sends the stop message.
#include <optional>

#include "common/errors.hpp"
#include "node_socket/client.hpp"
#include "node_socket/support.hpp"
#include "node_socket/transfer_common.hpp"
#include "node_socket/upload_listing.hpp"
#include "node_socket/upload_source.hpp"

namespace hlv::node_socket {

namespace {

py::object message_class(const char* name) { return import_attr("halvoracore.wire_messages", name); }

// Goes through the Python class, so uploads map paths by the same method that Python callers use.
py::object path_for_node(py::handle node_dir, py::handle client_path, py::handle cut) {
    return import_attr(module_name, "WebSocketClient").attr("_generate_path_for_node")(node_dir, client_path, cut);
}

// Sends one file as a run of parts until a read comes back empty. With a 1 MiB limit and full
// reads, a file of 2.5 MiB goes as parts of 1, 1 and 0.5 MiB, and the second and third carry
// FILE_CHUNK.
void send_file_in_chunks(py::handle self, py::handle client_path, py::handle node_path, py::handle epoch) {
    std::string client = text_of(client_path);
    debug(self, "Sending file " + client + " in chunks");
    UploadSource file(client_path);
    for (bool first = true;; first = false) {
        // The setting is read again for each part, so a change applies from the next part on.
        Py_ssize_t chunk = self.attr("core_settings").attr("cloud__upload_chunk_mb").cast<Py_ssize_t>() * 1024 * 1024;
        py::bytes data = file.read(chunk);
        // An empty file goes as one empty part: without it, the worker would never create it.
        const bool empty = py::len(data) == 0;
        // An empty read after the first part marks the end of the file and sends nothing.
        if (empty && !first) break;
        py::dict footer;
        footer["NODE_PATH"] = node_path;
        if (!first) footer["FILE_CHUNK"] = py::bool_(true);
        // An epoch of None or 0 leaves the entry out of the footer.
        if (truthy(epoch)) footer["FILE_MODIFIED_EPOCH"] = epoch;
        debug(self, "Sending file " + client + " " + (first ? "" : " additional chunk"));
        send_message(self, data, footer, py::none());
        if (empty) break;
    }
    // Runs only after the last part went out; an exception from a read or a send bypasses it.
    file.finish();
}

// The worker's status of the targets, or None when the query failed.
py::object worker_status(py::handle self, const py::list& targets, py::handle recursive) {
    py::object response = query_worker_status(self, targets, recursive);
    return is_success(response.attr("op_result")) ? py::object(response.attr("file_status_list")) : py::none();
}

// Listing the local files and testing their target paths comes before any exchange with the
// worker, so one refused path stops the whole upload before anything is sent.
py::object upload(Args& a) {
    py::object self = a[0], node_dir = a[2], cut = a[3], recursive = a[4];
    debug(self, "Uploading files to " + text_of(node_dir));
    py::object get_status = import_attr("halvoracore.disk_file", "LocalFile").attr("get_file_status");
    py::list local;
    py::dict by_recursion;
    by_recursion["recursive"] = recursive;
    for (py::handle entry : a[1]) local.attr("extend")(get_status(entry, **by_recursion));
    local = readable_uploads(local, a[1], self.attr("logger"));
    for (py::handle record : local) require_below(node_dir, record.attr("file_path"), cut);
    std::optional<StatusIndex> remote;
    if (truthy(a[5])) {
        py::list targets;
        // The query names the caller's entries, not the single files found below them: one
        // directory of 500 files is one target.
        for (py::handle entry : a[1]) targets.append(path_for_node(node_dir, entry, cut));
        py::object listed = worker_status(self, targets, recursive);
        // After a failed query `remote` stays empty, so the upload goes on and sends every file in
        // `local`.
        if (!listed.is_none()) remote.emplace(listed);
    }
    py::dict on_open;
    // The status query has left its connection open, and the stream is to use that one rather than
    // a new one.
    on_open["reconnect"] = py::bool_(false);
    py::object opened = self.attr("api_start_multipart_app_to_node")(message_class("UploadFilesRequest")(), **on_open);
    // Parts get no answer of their own, so a refused stream has to be noticed here, before the
    // first file.
    check(is_success(opened), "");
    for (py::handle record : local) {
        py::object client_path = record.attr("file_path"), epoch = record.attr("file_epoch");
        py::object node_path = path_for_node(node_dir, client_path, cut);
        // The worker's records are keyed by worker paths, so the mapped path is looked up, not the
        // client's.
        if (remote && remote->unchanged(text_of(node_path), record.attr("file_size"), epoch)) {
            debug(self, "File not changed, will not be sent. " + text_of(client_path));
            continue;
        }
        // Called through the Python object, so a subclass's own version of the method takes
        // effect.
        self.attr("_send_file_in_chunks")(client_path, node_path, epoch);
        debug(self, "Sent file: " + text_of(client_path));
    }
    self.attr("reset_multi_part_state")();
    return py::none();
}

}  // namespace

void bind_upload(ClassBuilder& c) {
    c.method(transfer_call("api_upload_files", "client_path_list", "node_dir_path", "client_path_to_cut"), upload);
    // Direct callers pass a path already mapped for the worker; it goes into NODE_PATH unchanged.
    c.method(Fn("_send_file_in_chunks")
                 .arg("self")
                 .arg("client_path", "str")
                 .arg("path_for_node", "str")
                 .arg("modified_epoch", py::none(), "Optional[float]"),
             [](Args& a) {
                 send_file_in_chunks(a[0], a[1], a[2], a[3]);
                 return py::none();
             });
}

}  // namespace hlv::node_socket
