// The metadata record of one snippet file, and names derived from its path.
#include "common/pyutil.hpp"
#include "snippet_kit/snippet_parts.hpp"

namespace hlv::snippet_kit {

namespace {

// True for a path with a backslash or with ":" as its second character, so "C:/x.py" counts
// although it has no backslash. The length test keeps shorter texts out of the drive check.
bool is_windows_path(py::handle path) {
    const int has_backslash = PySequence_Contains(path.ptr(), py::str("\\").ptr());
    // A negative result means that Python has already set an exception, which is passed on here.
    if (has_backslash < 0) throw py::error_already_set();
    return has_backslash == 1 || (py::len(path) >= 2 && eq(slice(path, 1, 2), py::str(":")));
}

// The stem of the last component; Windows rules for a Windows-looking path
// on every host, so snippets shared from Windows get their function name.
py::object primary_function_name(Args& a) {
    // PureWindowsPath splits at both slashes on any host, so "C:\snips\clean_rows.py" gives
    // "clean_rows"; PurePath on a POSIX host would take the whole text as one component. Pure
    // paths never touch the file system.
    const char* flavour = is_windows_path(a[1]) ? "PureWindowsPath" : "PurePath";
    return import_attr("pathlib", flavour)(a[1]).attr("stem");
}

// Drops the folder and then the last extension: "a/b.c.py" gives "b.c". It follows the path rules
// of the host. A missing path gives "?".
py::object get_file_name(Args& a) {
    if (a[0].is_none()) return py::str("?");
    py::object last = import_attr("os.path", "basename")(a[0]);
    return import_attr("os.path", "splitext")(last)[py::int_(0)];
}

// Turns "clean_rows" into "Clean rows"; None and empty text give "?".
py::object get_name_for_users(Args& a) {
    if (a[0].is_none() || py::len(a[0]) == 0) return py::str("?");
    return display_name(a[0]);
}

py::object init(Args& a) {
    py::object self = a[0];
    self.attr("snippet_path") = a[1];
    // Goes through self, so a subclass that overrides the method also decides the function name.
    self.attr("primary_function_name") = self.attr("_extract_name_from_path")(a[1]);
    // Listed in the order of the constructor arguments 2 to 7, because the loop pairs fields[i]
    // with a[i + 2]. A field added here shifts the indexes 8 and 9 used below.
    static const char* const fields[] = {"system_snippet", "category", "short_desc", "long_desc", "params",
                                         "worker_required"};
    for (std::size_t i = 0; i < std::size(fields); ++i) self.attr(fields[i]) = a[i + 2];
    // Each record gets a new list when None is passed, so records do not share one that a caller
    // might change.
    self.attr("supported_engines") = a[8].is_none() ? py::object(py::list()) : a[8];
    self.attr("has_errors") = a[9];
    return py::none();
}

}  // namespace

void add_snippet_meta(ClassBuilder& c) {
    // init reads these by position; reordering them means changing its indexes too.
    c.method(Fn("__init__")
                 .arg("self")
                 .arg("snippet_path", "str")
                 .arg("system_snippet", "Optional[bool]")
                 .arg("category", "Optional[str]")
                 .arg("short_desc", "Optional[str]")
                 .arg("long_desc", "Optional[str]")
                 .arg("params", "List[SnippetParam]")
                 .arg("worker_required", py::bool_(false), "bool")
                 .arg("supported_engines", py::none(), "Optional[List[HLVEng]]")
                 .arg("has_errors", py::bool_(false), "bool"),
             init);
    c.method(Fn("_extract_name_from_path").arg("self").arg("path", "str").returns("str"), primary_function_name);
    c.static_method(Fn("_is_windows_path").arg("path", "str").returns("bool"),
                    [](Args& a) -> py::object { return py::bool_(is_windows_path(a[0])); });
    c.static_method(Fn("get_file_name").arg("snippet_path", "Optional[str]").returns("str"), get_file_name);
    // Worked out from snippet_path at each read, so it follows a later change of the path.
    c.property("file_name", [](Args& a) -> py::object { return a[0].attr("get_file_name")(a[0].attr("snippet_path")); });
    c.static_method(Fn("get_name_for_users").arg("file_name", "Optional[str]").returns("str"), get_name_for_users);
    // Chains on file_name, so "x/clean_rows.py" is shown as "Clean rows".
    c.property("name_for_users",
               [](Args& a) -> py::object { return a[0].attr("get_name_for_users")(a[0].attr("file_name")); });
}

}  // namespace hlv::snippet_kit
