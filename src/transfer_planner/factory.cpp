// FileTransferManagerFactory: managers for one file between this machine and
// a worker, placed directly in the target folder under its own name.
#include "common/pyutil.hpp"
#include "transfer_planner/support.hpp"

namespace hlv::transfer_planner {

namespace {

// Only describes the transfer: no process is created and no file is read until the manager's
// get_ready or transfer runs. The callers are static methods, so a[0] is already the file path and
// not self.
py::object one_file_manager(Args& a, const char* source_kind, const char* target_kind, bool from_worker) {
    py::object file_path = a[0], node = a[2];
    py::list paths;
    paths.append(file_path);
    py::dict fields;
    fields["source_conn_conf"] = global(source_kind)();
    // The node goes to the worker's side, the one for which the manager's handler table requires
    // it; this machine's side gets None.
    fields["source_node"] = from_worker ? node : py::none();
    fields["target_conn_conf"] = global(target_kind)();
    fields["target_node"] = from_worker ? py::none() : node;
    fields["source_path_list"] = paths;
    fields["target_dir_path"] = a[1];
    // Cutting the file's own folder leaves just its name: `/in/x/a.txt` without `/in/x` is
    // `/a.txt`.
    fields["source_path_to_cut"] = import_attr("os.path", "dirname")(file_path);
    // With skipping off, the file is sent even when the target looks unchanged.
    fields["skip_unmodified_files"] = py::bool_(false);
    return global("FileTransferManager")(global("FileTransferDef")(**fields));
}

// one_file_manager reads these arguments by position, so their order must stay.
Fn one_file(const char* name) {
    return std::move(Fn(name)
                         .arg("file_path", "str")
                         .arg("target_dir_path", "str")
                         .arg("node", "CloudNode")
                         .returns("FileTransferManager"));
}

}  // namespace

void make_factory(py::module_ m) {
    ClassBuilder c(m, "FileTransferManagerFactory");
    c.static_method(one_file("create_download_from_worker_file_transfer_manager"), [](Args& a) {
        return one_file_manager(a, "WorkerFileConnConf", "LocalFileConnConf", true);
    });
    c.static_method(one_file("create_upload_to_worker_file_transfer_manager"), [](Args& a) {
        return one_file_manager(a, "LocalFileConnConf", "WorkerFileConnConf", false);
    });
    c.build();
}

}  // namespace hlv::transfer_planner
