// File status listings for synchronisation, and the object-storage test.
#include "common/pyutil.hpp"
#include "disk_file/support.hpp"
#include "disk_file/tree_walk.hpp"

namespace hlv::disk_file {

namespace {

// Works in three steps: settings and arguments are turned into C++ values, the tree is walked
// without the GIL, and the entries become FileStatus objects once it is held again.
py::object get_file_status(Args& a) {
    WalkOptions options;
    options.recursive = py::bool_(a[1]);
    options.skip_hidden_folders = py::bool_(core_def("SYNC_IGNORE_UNIX_HIDDEN_FILES"));
    for (py::handle ending : core_def("SYNC_IGNORED_FILE_TYPES")) options.ignored_endings.push_back(ending.cast<std::string>());
    const bool is_top_level = py::bool_(a[2]);
    const bool exclude_hidden = py::bool_(a[3]), exclude_without_extension = py::bool_(a[4]);
    // fsencode and the fsdecode below are inverses, so a name that is not valid in the file system
    // encoding survives the round trip.
    const std::string root = import_attr("os", "fsencode")(a[0]).cast<std::string>();
    // No Python object may be touched inside this call; root and options were filled beforehand
    // for that reason.
    std::vector<WalkEntry> entries = without_gil([&] { return walk_tree(root, is_top_level, options); });

    py::object file_status = disk_global("FileStatus");
    py::object fsdecode = import_attr("os", "fsdecode");
    py::list statuses;
    for (const auto& entry : entries) {
        // The top-level path is given back exactly as the caller wrote it.
        py::object path = entry.path == root ? a[0] : fsdecode(py::bytes(entry.path));
        // Entries with a negative size bypass both exclusion filters and are listed whatever the
        // flags say.
        if (entry.size >= 0) {
            if (exclude_hidden && local_file("_is_hidden")(path).cast<bool>()) continue;
            if (exclude_without_extension && !local_file("_has_file_extension")(path).cast<bool>()) continue;
        }
        statuses.append(file_status(py::arg("file_path") = path, py::arg("file_size") = entry.size,
                                    py::arg("file_epoch") = entry.epoch));
    }
    return std::move(statuses);
}

}  // namespace

void add_file_status(ClassBuilder& cls) {
    // The order of the arguments fixes the indexes a[0] to a[4] that get_file_status reads, so the
    // two must change together.
    cls.static_method(Fn("get_file_status").arg("file_path", "str").arg("recursive", "bool").arg("is_top_level", py::bool_(true))
                          .arg("exclude_hidden", py::bool_(false), "bool").arg("exclude_with_no_extension", py::bool_(false), "bool")
                          .returns("List[FileStatus]"),
                      get_file_status);
    cls.static_method(Fn("is_cloud_file").arg("path", "str").returns("bool"),
                      [](Args& a) { return a[0].attr("lower")().attr("startswith")("s3"); });
}

}  // namespace hlv::disk_file
