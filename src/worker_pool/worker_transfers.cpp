// Uploads to and downloads from the worker's disk through the transfer
// manager; the worker only turns its text arguments into a transfer.
#include "common/folder_walk.hpp"
#include "worker_pool/worker.hpp"

namespace hlv::worker_pool {

namespace {

using namespace pybind11::literals;

py::object path_attr(const char* name) { return import_attr("os.path", name); }

// The path without its last component and the separator before it ("" without one).
py::object folder_part(py::handle path) {
    return py::tuple(py::str(path).attr("rpartition")(import_attr("os", "sep")))[0];
}

struct Sources {
    py::object paths;
    py::object prefix;
};

// "a,b" is a list of paths whatever they name; the pieces are kept untrimmed.
bool is_list(py::handle source) { return truthy(py::str(source).attr("__contains__")(",")); }

Sources listed(py::handle source) {
    py::list paths = py::str(source).attr("split")(",");
    return {paths, folder_part(paths[0])};
}

Sources upload_sources(py::handle source) {
    if (is_list(source)) return listed(source);
    if (truthy(path_attr("isfile")(source))) return {py::list(py::make_tuple(source)), folder_part(source)};
    return {package_attr("worker_pool", "Worker").attr("_get_all_files")(source), folder_part(source)};
}

py::object transfer_def(py::object source_conf, py::object source_node, py::object target_conf, py::object target_node,
                        const Sources& sources, py::handle target_dir) {
    return package_attr("transfer_planner", "FileTransferDef")(
        "source_conn_conf"_a = source_conf, "source_node"_a = source_node, "target_conn_conf"_a = target_conf,
        "target_node"_a = target_node, "source_path_list"_a = sources.paths, "target_dir_path"_a = target_dir,
        "source_path_to_cut"_a = sources.prefix, "skip_unmodified_files"_a = false);
}

py::object conn_conf(const char* name) { return package_attr("wire_base", name)(); }

py::object manager_for(py::handle definition) {
    return package_attr("transfer_planner", "FileTransferManager")(definition);
}

// The worker process that the manager opened for its handler serves this one
// transfer: it is ended when the transfer is over, whatever the outcome.
void end_process_of(py::handle manager) {
    py::object handler = manager.attr("handler");
    py::object socket = handler.is_none() ? py::none() : py::getattr(handler, "node_socket", py::none());
    if (socket.is_none()) return;
    node_api().attr("kill_process")("node"_a = socket.attr("node"), "process_id"_a = socket.attr("process_id"));
}

// get_ready, then transfer when ready: the result of the last step run.
template <class Then>
py::object run_ending_process(py::handle manager, Then&& then) {
    try {
        py::object result = manager.attr("get_ready")();
        if (truthy(result.attr("success"))) result = then(manager.attr("transfer")());
        end_process_of(manager);
        return result;
    } catch (...) {
        end_process_of(manager);
        throw;
    }
}

py::object upload(Args& a) {
    py::object self = a[0], source = a[1], destination = a[2];
    refuse_if_terminating(self);
    py::object node = node_of(self);
    check(!node.is_none(), "");
    if (destination.is_none()) destination = package_attr("core_types", "CoreDef").attr("UPLOAD_FOLDER_IN_NODE");
    Sources sources = upload_sources(source);
    check(py::len(sources.paths) > 0, "Source path list is empty. No files to upload.");
    py::object manager = manager_for(transfer_def(conn_conf("LocalFileConnConf"), py::none(),
                                                  conn_conf("WorkerFileConnConf"), node, sources, destination));
    py::object first = py::none();
    py::object result = run_ending_process(manager, [&](py::object transferred) {
        py::object handler = manager.attr("handler");
        check(!handler.is_none(), "");
        py::object targets = handler.attr("target_file_status_list");
        if (truthy(transferred.attr("success")) && truthy(targets)) first = targets[py::int_(0)].attr("file_path");
        return transferred;
    });
    if (!first.is_none()) {
        log(self, "debug", "Upload files form folder : " + text(source) + " to node  (" + text(first) + ") finished.");
        return folder_part(first);
    }
    raise(PyExc_RuntimeError, "Error occurred while upload. op_result: " + text(result.attr("msgs")));
}

// A failed preparation is raised like a failed transfer: nothing was moved,
// and the caller must not take the files for downloaded.
py::object download(Args& a) {
    py::object self = a[0], source = a[1];
    Sources sources = is_list(source) ? listed(source) : Sources{py::list(py::make_tuple(source)), folder_part(source)};
    py::object manager = manager_for(transfer_def(conn_conf("WorkerFileConnConf"), node_of(self),
                                                  conn_conf("LocalFileConnConf"), py::none(), sources, a[2]));
    py::object result = run_ending_process(manager, [&](py::object transferred) {
        check(!manager.attr("handler").is_none(), "");
        return transferred;
    });
    if (truthy(result.attr("success"))) return py::none();
    raise(PyExc_RuntimeError, "Error occurred while download. op_result: " + text(result.attr("msgs")));
}

// Subfolders whose names begin with "." are walked; only such files stay home.
py::object all_files(Args& a) {
    hlv::FolderWalkOptions options;
    options.noun = "upload";
    options.logger = package_attr("worker_pool", "Worker").attr("logger");
    py::list files;
    py::object base_name = path_attr("basename");
    for (const hlv::FolderEntry& file : hlv::walk_folder(a[0], options).files)
        if (!truthy(base_name(file.path).attr("startswith")("."))) files.append(file.path);
    return files;
}

}  // namespace

void add_transfers(ClassBuilder& c) {
    c.method(method("upload_files").arg("source", "str").arg("destination", py::none(), "str | None").returns("str"),
             upload);
    c.method(method("download_files").arg("source", "str").arg("destination", "str"), download);
    c.static_method(Fn("_get_all_files").arg("files_dir", "str").returns("List[str]"), all_files);
}

}  // namespace hlv::worker_pool
