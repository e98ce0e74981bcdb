#include "tableops/local_save.hpp"

#include <cerrno>
#include <functional>

#include "common/beside_file.hpp"
#include "common/errors.hpp"
#include "common/path_arg.hpp"
#include "common/pyutil.hpp"

namespace hlv::tableops {

namespace {

// What a CSV save of a Dask frame ("0.part") or of a Spark frame
// ("part-00000-<id>-c000.csv", "_SUCCESS" and their ".crc" checksums) puts
// into its folder.
const char* const kPartName = R"(\d+\.part|part-\d{5}.*|_SUCCESS|\.(part-\d{5}.*|_SUCCESS)\.crc)";

bool is_real_folder(py::handle path) {
    py::object os_path = py::module_::import("os.path");
    return os_path.attr("isdir")(path).cast<bool>() && !os_path.attr("islink")(path).cast<bool>();
}

bool written_by_a_save(py::handle folder) {
    py::object matches = import_attr("re", "fullmatch");
    py::list entries = py::list(import_attr("os", "scandir")(folder));
    for (py::handle entry : entries) {
        if (!entry.attr("is_file")(py::arg("follow_symlinks") = false).cast<bool>()) return false;
        if (matches(kPartName, entry.attr("name")).is_none()) return false;
    }
    return py::len(entries) > 0;
}

// A folder of the user's at the target is never replaced: the save fails as
// writing a file over a folder does.
void refuse_a_users_folder(py::handle path) {
    if (!is_real_folder(path) || written_by_a_save(path)) return;
    errno = EISDIR;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
    throw py::error_already_set();
}

py::object private_folder_beside(py::handle path) {
    py::object os_path = py::module_::import("os.path");
    return import_attr("tempfile", "mkdtemp")(py::arg("prefix") = ".hlv-save-",
                                               py::arg("dir") = os_path.attr("dirname")(os_path.attr("abspath")(path)));
}

void remove_folder(py::handle folder) { import_attr("shutil", "rmtree")(folder, py::arg("ignore_errors") = true); }

// Runs `rename_in`, which puts the new save at `path`.  What stands there
// and a rename cannot replace (any entry under a folder of parts, a folder
// under a file) moves into a private folder first, back again if the new
// save cannot take its place, and is removed once it has.  Should it fail
// to move back, it stays in the private folder.
void put_in_place(py::handle path, bool aside_needed, const std::function<void()>& rename_in) {
    if (!aside_needed) return rename_in();
    py::object aside = private_folder_beside(path);
    py::object previous = import_attr("os.path", "join")(aside, "previous");
    try {
        refuse_a_users_folder(path);
        import_attr("os", "replace")(path, previous);
    } catch (py::error_already_set&) {
        remove_folder(aside);
        throw;
    }
    try {
        rename_in();
    } catch (py::error_already_set&) {
        import_attr("os", "replace")(previous, path);
        remove_folder(aside);
        throw;
    }
    remove_folder(aside);
}

// pandas infers the compression from the file's name; the temporary name
// hides the target's, so the inferred compression is passed on.
void save_file(py::handle df, py::handle path) {
    BesideFile temp(path, suffixed(path, ".tmp"));
    py::dict options;
    options["index"] = false;
    options["encoding"] = "utf-8";
    py::object compression = import_attr("pandas.io.common", "infer_compression")(path, "infer");
    if (!compression.is_none()) options["compression"] = compression;
    df.attr("to_csv")(temp.path(), **options);
    put_in_place(path, is_real_folder(path), [&] { temp.commit(FinalMode::Usual); });
}

// A distributed frame writes its folder of parts inside a private folder
// beside the target, which it then replaces.
void save_parts(py::handle df, py::handle path) {
    py::object folder = private_folder_beside(path);
    try {
        py::object written = import_attr("os.path", "join")(folder, import_attr("os.path", "basename")(path));
        df.attr("to_csv")(written, py::arg("index") = false, py::arg("encoding") = "utf-8");
        put_in_place(path, import_attr("os.path", "lexists")(path).cast<bool>(),
                     [&] { import_attr("os", "replace")(written, path); });
    } catch (py::error_already_set&) {
        remove_folder(folder);
        throw;
    }
    remove_folder(folder);
}

// Dask and Spark frames write a folder of parts, every other frame one
// file; told by the frame's module, as the engines are, so that a frame the
// engines do not know is still saved as the library writes it.
bool writes_parts(py::handle df) {
    py::object module = py::type::handle_of(df).attr("__module__");
    std::string root = py::str(module).attr("partition")(".")[py::int_(0)].cast<std::string>();
    return root == "dask" || root == "dask_cudf" || root == "pyspark";
}

}  // namespace

void save_local_csv(py::handle df, py::handle file_path) {
    py::object path = fs_path(file_path);
    refuse_a_users_folder(path);
    if (writes_parts(df)) {
        save_parts(df, path);
    } else {
        save_file(df, path);
    }
}

}  // namespace hlv::tableops
