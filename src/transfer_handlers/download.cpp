// The download from a worker: one DownloadFilesRequest for the files that
// changed, answered by a worker-to-app stream whose parts are written beside
// their local targets and replace them once each file has arrived whole.
#include <optional>

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "transfer_handlers/classes.hpp"
#include "transfer_handlers/paths.hpp"
#include "transfer_handlers/skip_rule.hpp"

namespace hlv::transfer_handlers {

namespace {

// Used for the converted paths, the plan and each arriving part, so that a part lands where the
// plan placed its file. `target_dir_path` and `source_path_to_cut` must therefore not change while
// a transfer runs.
py::object local_path_of(py::handle self, py::handle node_path) {
    return self.attr("_generate_path_for_local")(node_path, self.attr("target_dir_path"), self.attr("source_path_to_cut"));
}

py::object convert(Args& a) {
    py::list targets;
    for (py::handle source : a[0].attr("source_path_list")) targets.append(local_path_of(a[0], source));
    return std::move(targets);
}

// The socket client's receiver of downloads, which this handler shares.
py::object receiving(const char* name) { return import_attr("halvoracore.node_socket", name); }

// The outcome of planning: the files to ask for, and a receiver told to expect exactly those.
struct Plan {
    py::list changed;     // the worker paths of the files to come
    py::object receiver;  // the socket client's file receiver, expecting them
};

// The listed worker files to download: with skipping, those whose local copy
// is missing or differs; every one must be a source path or lie below one,
// land inside the target folder, and no two on one local path.  The listing
// gives each its size.
Plan plan(py::handle self, bool skip) {
    py::object statuses = self.attr("source_file_status_list");
    // Without skipping, the source listing may not have been loaded yet, so it is fetched here and
    // read again from the attribute the loader fills. With skipping, it must already be there.
    if (statuses.is_none() && !skip) {
        py::object loaded = self.attr("load_source_file_status")();
        if (!truthy(loaded.attr("success"))) raise(PyExc_SystemError, "Cloud not download files. " + text_of(loaded.attr("msg")));
        statuses = self.attr("source_file_status_list");
    }
    check(!statuses.is_none(), "");
    py::object folder = self.attr("target_dir_path"), abspath = import_attr("os.path", "abspath");
    // Built at the first file that needs it. A transfer without skipping, or with an empty source
    // listing, never asks for the target listing.
    std::optional<TargetIndex> targets;
    TargetClaims claims;
    Plan out{py::list(), receiving("_FileReceiver")(abspath(folder), self.attr("source_path_list"))};
    for (py::handle status : statuses) {
        if (skip) refuse_missing(status);
        py::object node_path = status.attr("file_path");
        // The name is checked before a local path is derived from it.
        out.receiver.attr("check_name")(node_path);
        py::object local = local_path_of(self, node_path);
        require_inside(local, folder, node_path);
        py::object listed = py::make_tuple(node_path, abspath(local), status.attr("file_size"), status.attr("file_epoch"));
        // Applied to every listed file, even one that then proves unchanged. Only files still to
        // come are claimed and expected.
        out.receiver.attr("check")(*listed);
        if (skip) {
            if (!targets) {
                py::object target_statuses = self.attr("target_file_status_list");
                check(!target_statuses.is_none(), "");
                targets.emplace(target_statuses);
            }
            // An unchanged file leaves no claim, no expectation and no entry in `changed`.
            if (targets->unchanged(status, text_of(local))) continue;
        }
        claims.claim(text_of(local), text_of(node_path));
        out.receiver.attr("expect")(*listed);
        out.changed.append(node_path);
    }
    return out;
}

// Plans first, then sends one request and lets the download stream feed the parts to
// `receive_part`. A refusal during planning comes before the socket is touched.
py::object transfer(Args& a) {
    py::object self = a[0];
    const bool skip = truthy(self.attr("skip_unmodified_files"));
    Plan wanted = plan(self, skip);
    // With skipping, the changed files are named one by one; without it, the source paths go out
    // as given and `recursive` covers the folders. If /data holds a.csv and b.csv and only b.csv
    // changed, the request names /data/b.csv in the first case and /data in the second.
    py::object paths = skip ? py::object(wanted.changed) : py::object(self.attr("source_path_list"));
    if (py::len(paths) == 0) {
        DebugLog{self}("Have no files to download");
        return py::none();
    }
    py::object request = global("DownloadFilesRequest")(**kwargs({{"node_path_list", paths}, {"recursive", py::bool_(true)}}));
    py::object socket = self.attr("node_socket");
    // Has to be set before the stream runs, since arriving parts are delivered through it.
    socket.attr("multi_part_node_to_app_receive_handler") = self.attr("_api_download_files_request_handler");
    receiving("_run_download_stream")(self, socket, request, wanted.receiver);
    return py::none();
}

// Handles one part of one file. The footer says which file it belongs to, so a footer that is no
// dict, is empty or lacks the path is refused before anything else is read.
py::object receive_part(Args& a) {
    py::object self = a[0], data = a[1], footer = a[3];
    py::object keys = global("APIFooter");
    py::object path_key = keys.attr("NODE_PATH"), chunk_key = keys.attr("FILE_CHUNK"), epoch_key = keys.attr("FILE_MODIFIED_EPOCH");
    check(PyDict_Check(footer.ptr()) && py::len(footer) > 0 && footer.contains(path_key), "");
    py::dict parts = py::reinterpret_borrow<py::dict>(footer);
    // Only the value True itself marks a continuation. A missing key, or a merely truthy value
    // such as 1, makes the part count as the start of a file.
    const bool continues = parts.contains(chunk_key) && py::object(parts[chunk_key]).is(py::bool_(true));
    py::object epoch = parts.contains(epoch_key) ? py::object(parts[epoch_key]) : py::object(py::none());
    py::object node_path = parts[path_key];
    // The path in the footer arrives with the part, so it passes the same name and folder checks
    // as the listed paths did in `plan`.
    receiving("_FileReceiver").attr("check_name")(node_path, "a part of");
    py::object local = local_path_of(self, node_path);
    require_inside(local, self.attr("target_dir_path"), node_path);
    receiving("_receive_download_piece")(self, node_path, py::bool_(continues), epoch, data);
    DebugLog{self}("Saved file " + text_of(local) + " file op: " + (continues ? "ab" : "wb"));
    // Reports the size of this part, not a running total, and only after the part was taken: a
    // failure above leaves it unreported.
    self.attr("_send_file_transfer_info")(node_path, py::int_(py::len(data)));
    return py::none();
}

// Takes a finished loader because the two are built differently: the worker's needs the socket,
// the local one nothing.
py::object load_with(py::handle self, const char* field_name, py::object loader, const char* paths) {
    return keep_list(self, field_name, loader.attr("load")(self.attr(paths)));
}

}  // namespace

void make_node_to_local(py::module_ m) {
    ClassBuilder c(m, "NodeToLocalFileTransferHandler", bases(m, {"FileTransferHandler"}));
    // With one leading argument, the socket in slot 1, the common tail starts at slot 2.
    c.method(handler_init({{"node_socket", "WebSocketClient"}}), [](Args& a) {
        init_base("FileTransferHandler", a[0], common_tail(a, 2));
        a[0].attr("node_socket") = a[1];
        return py::none();
    });
    c.method(plain("convert_source_paths_to_target_paths", "List[str]"), convert);
    c.method(plain("load_source_file_status", "OPResult"), [](Args& a) {
        return load_with(a[0], "source_file_status_list", global("WorkerFileStatusLoader")(a[0].attr("node_socket")),
                         "source_path_list");
    });
    c.method(plain("load_target_file_status", "OPResult"), [](Args& a) {
        return load_with(a[0], "target_file_status_list", global("LocalFileStatusLoader")(), "target_path_list");
    });
    c.method(plain("transfer"), transfer);
    // This order fixes the slots of `receive_part`: data in 1, footer in 3. Slot 2 is accepted but
    // not read.
    c.method(Fn("_api_download_files_request_handler")
                 .arg("self")
                 .arg("file_data")
                 .arg("_", "Optional[OPResult]")
                 .arg("footer_dict", "Optional[dict]"),
             receive_part);
    c.build();
}

}  // namespace hlv::transfer_handlers
