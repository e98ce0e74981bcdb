// Finding files, creating folders and deleting.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "disk_file/support.hpp"

namespace hlv::disk_file {

namespace {

// Resolves, creates, classifies and deletes paths through Python's os, os.path and shutil, so
// failures surface as the usual Python exceptions. Deleting a list of keys sorts each one into
// folder or file, then hands it to the matching delete method on self, which removes it and writes
// a log line.
py::object os_attr(const char* name) { return import_attr("os", name); }
py::object os_path(const char* name) { return import_attr("os.path", name); }
bool exists(py::handle path) { return os_path("exists")(path).cast<bool>(); }

// The path inside the parent folder wins over the path as given. An absolute name makes
// os.path.join drop the parent, so both checks then test the same path.
py::object get_full_path(Args& a) {
    py::object joined = os_path("join")(a[1], a[0]);
    if (exists(joined)) return joined;
    if (exists(a[0])) return a[0];
    raise(PyExc_FileNotFoundError, "File " + text_of(a[0]) + " not found in dir " + text_of(a[1]));
}

// With sub keys the removal is best effort and raises nothing for entries that cannot be removed;
// without them rmdir raises OSError if the folder still has content.
py::object delete_directory(Args& a) {
    py::object key = a[1];
    if (py::bool_(a[2])) {
        // rmtree removes links inside the folder as links: nothing outside
        // the folder is reached through them.
        import_attr("shutil", "rmtree")(key, py::arg("ignore_errors") = true);
        file_logger().attr("info")("Deleted all files and folders under key : " + text_of(key));
    } else {
        os_attr("rmdir")(key);
        file_logger().attr("info")("Deleted empty folder : " + text_of(key));
    }
    return py::none();
}

py::object delete_keys(Args& a) {
    for (py::handle key : a[1]) {
        // A key that does not exist is not a directory, so it goes to _delete_file, where
        // os.remove raises. An exception ends the loop with the earlier keys already deleted.
        if (local_file("_is_directory")(key).cast<bool>()) {
            // Passed by keyword, so the argument names registered for _delete_directory and
            // _delete_file must stay key and delete_sub_keys.
            a[0].attr("_delete_directory")(py::arg("key") = key, py::arg("delete_sub_keys") = a[2]);
        } else {
            a[0].attr("_delete_file")(py::arg("key") = key);
        }
    }
    return py::none();
}

}  // namespace

void add_paths(ClassBuilder& cls) {
    cls.static_method(Fn("get_full_path").arg("file_name_or_path", "str").arg("parent_dir", "str").returns("str"), get_full_path);
    cls.static_method(Fn("extract_zip").arg("input_zip").arg("ignored_files", py::none(), "Optional[list]").returns("dict"), extract_zip);
    cls.static_method(Fn("create_folder").arg("full_path", "str"), [](Args& a) {
        // makedirs also creates missing parents, and a path that already exists is left as it is.
        if (!exists(a[0])) os_attr("makedirs")(a[0]);
        return py::none();
    });
    // Looks at the last component only: "a/.b" is hidden, ".a/b" is not.
    cls.static_method(Fn("_is_hidden").arg("path", "str").returns("bool"),
                      [](Args& a) { return os_path("basename")(a[0]).attr("startswith")("."); });
    cls.static_method(Fn("_has_file_extension").arg("path", "str").returns("bool"), [](Args& a) {
        return py::bool_(import_attr("halvoracore.util", "FilePathUtil").attr("has_extension")(a[0]));
    });
    cls.static_method(Fn("_is_directory").arg("key", "str").returns("bool"),
                      [](Args& a) { return py::bool_(exists(a[0]) && os_path("isdir")(a[0]).cast<bool>()); });
    cls.method(Fn("delete_keys").arg("self").arg("keys", "List[str]").arg("delete_sub_keys", py::bool_(false), "bool"), delete_keys);
    cls.method(Fn("_delete_directory").arg("self").arg("key", "str").arg("delete_sub_keys", py::bool_(false), "bool"), delete_directory);
    cls.method(Fn("_delete_file").arg("self").arg("key", "str"), [](Args& a) {
        os_attr("remove")(a[1]);
        file_logger().attr("info")("Deleted file : " + text_of(a[1]));
        return py::none();
    });
}

}  // namespace hlv::disk_file

