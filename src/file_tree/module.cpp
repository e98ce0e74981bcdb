// halvoracore.file_tree: LocalFileMetaTree, the local folders and files as
// trees of object-storage metadata records.
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"
#include "file_tree/meta_tree.hpp"

namespace py = pybind11;
using hlv::Fn;

PYBIND11_MODULE(file_tree, m) {
    // Neighbours bound as module globals, the way a `from ... import` would.
    const std::pair<const char*, const char*> imports[] = {
        {"halvoracore.core_types", "CoreDef"},
        {"halvoracore.log_setup", "Log"},
        {"halvoracore.log_setup", "get_logger"},
        {"halvoracore.util", "OSHelper"},
        {"halvoracore.wire_messages", "ObjectStorageMeta"},
        {"halvoracore.wire_messages", "StorageMetaChildrenLoadStatus"},
    };
    // tree_global reads these names from the module at each call, so each one it asks for must be
    // bound here. The imports run while this module loads, and a failing one makes the load fail.
    for (const auto& [module, name] : imports) m.attr(name) = hlv::import_attr(module, name);

    namespace ft = hlv::file_tree;
    hlv::ClassBuilder c(m, "LocalFileMetaTree");
    c.doc("The folders and files of this machine (or of the node home on a worker) as ObjectStorageMeta trees.");
    // The order of the arguments fixes their index in the C++ function: `max_level` is a[1] and
    // `get_dates_in_utc` is a[2].
    c.method(Fn("__init__").arg("self").arg("max_level", py::int_(1)).arg("get_dates_in_utc", py::bool_(true)), ft::init);
    c.method(Fn("get_tree").arg("self").arg("prefix", py::none())
                 .doc("The records of the folder `prefix`, or the roots of the tree when it is not given."),
             ft::get_tree);
    // A static method has no self, so `filepath` arrives as a[0].
    c.static_method(Fn("has_hidden_attribute").arg("filepath")
                        .doc("Whether Windows marks the path hidden; false elsewhere and for a missing path."),
                    ft::has_hidden_attribute);
    c.method(Fn("_get_windows_root_tree").arg("self"), ft::get_windows_root_tree);
    c.method(Fn("_get_home_folder_tree").arg("self"), ft::get_home_folder_tree);
    c.method(Fn("_get_unix_root_tree").arg("self"), ft::get_unix_root_tree);
    // The C++ code reaches the underscore methods by these very names through `self.attr(...)`, so
    // a renamed one fails only when it is called.
    c.method(Fn("_get_tree_internal").arg("self").arg("path").arg("level", py::int_(0)), ft::get_tree_internal);
    // Bound to the instance because it needs `time_zone`; its path is therefore a[1], while
    // `_get_size` finds its own in a[0].
    c.method(Fn("_get_last_modified").arg("self").arg("full_path"), ft::get_last_modified);
    c.static_method(Fn("_get_size").arg("full_path"), ft::get_size);
    c.static_method(Fn("_is_hidden").arg("path"), ft::is_hidden);
    c.static_method(Fn("_create_file_meta").arg("name").arg("prefix").arg("level").arg("size").arg("last_modified_utc"),
                    ft::create_file_meta);
    c.static_method(Fn("_create_folder_meta").arg("name").arg("prefix").arg("level"), ft::create_folder_meta);
    c.build();
}
