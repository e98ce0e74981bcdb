// The catalogue of a snippet root folder, and sharing-friendly paths.
#include "common/errors.hpp"
#include "common/folder_walk.hpp"
#include "common/pyutil.hpp"
#include "snippet_kit/snippet_parts.hpp"

namespace hlv::snippet_kit {

namespace {

using namespace pybind11::literals;

py::object root_catalogue(Args& a) {
    py::object cls = a[0], root = a[1], system_snippet = a[2];
    py::list names = import_attr("os", "listdir")(root);
    names.attr("sort")();
    py::list catalogue;
    for (py::handle name : names) {
        if (name.attr("startswith")(".").cast<bool>()) continue;
        py::object path = import_attr("os.path", "join")(root, name);
        if (!import_attr("os.path", "isdir")(path).cast<bool>()) continue;
        py::object category = cls.attr("get_category_name")(name);
        py::object records = cls.attr("generate_snippets_for_dir")("snippet_dir_path"_a = path,
                                                                   "system_snippet"_a = system_snippet,
                                                                   "category"_a = category);
        catalogue.append(py::make_tuple(category, records));
    }
    return std::move(catalogue);
}

py::object read_text(py::handle path) {
    py::object file = import_attr("builtins", "open")(path);
    try {
        py::object code = file.attr("read")();
        file.attr("close")();
        return code;
    } catch (py::error_already_set&) {
        file.attr("close")();
        throw;
    }
}

py::object folder_records(Args& a) {
    py::object cls = a[0], folder = a[1], system_snippet = a[2], category = a[3];
    // The folder's own name is escaped so that brackets or stars in it are
    // taken literally; only the file part is a pattern.
    py::object pattern = import_attr("os.path", "join")(import_attr("glob", "escape")(folder), "*.py");
    py::list paths = import_attr("glob", "glob")(pattern, "include_hidden"_a = true);
    // A FIFO named like a snippet would block the read for ever, and a link
    // may lead out of the folder: such entries are passed over with a word.
    // A folder named like a snippet is no snippet, and is passed over as the
    // walk passes over folders.
    FolderWalkOptions options;
    options.noun = "snippet";
    options.logger = cls.attr("logger");
    py::object root = real_folder(folder);
    py::list records;
    for (py::handle path : paths) {
        const EntryKind kind = classify_entry(path, root);
        if (kind == EntryKind::folder) continue;
        if (is_skipped(kind, options)) {
            report_skip(options, kind, import_attr("os.path", "basename")(path));
            continue;
        }
        try {
            py::object code = read_text(path);
            py::object shared = glb("SnippetHelper").attr("get_snippet_sharing_friendly_path")(path);
            records.append(cls.attr("get_snippet_meta")("snippet_path"_a = shared, "code_block"_a = code,
                                                        "system_snippet"_a = system_snippet, "category"_a = category));
        } catch (py::error_already_set& e) {
            HandledException handled(e);
            py::dict kw;
            kw["exc_info"] = true;
            cls.attr("logger").attr("error")(join({py::str("Could not get snippet code for "), path}), **kw);
        }
    }
    return std::move(records);
}

py::object category_name(Args& a) {
    py::str name = py::str(a[1]);
    const Py_ssize_t cut = name.attr("find")("_").cast<Py_ssize_t>();
    if (cut > 0 && slice(name, 0, cut).attr("isnumeric")().cast<bool>()) name = slice(name, cut + 1, PY_SSIZE_T_MAX);
    name = name.attr("replace")("_", " ");
    if (!eq(name.attr("upper")(), name)) name = name.attr("capitalize")();
    return std::move(name);
}

py::object sharing_friendly_path(Args& a) {
    py::str path = py::str(a[0]);
    py::str home = py::str(import_attr("os.path", "expanduser")("~"));
    // A home of "/" (or none at all) would turn every absolute path into "~".
    if (py::len(home) > 0 && !eq(home, py::str("/"))) path = path.attr("replace")(home, "~");
    return path.attr("replace")("\\", "/");
}

}  // namespace

void add_catalogue(ClassBuilder& c) {
    c.class_method(Fn("generate_snippets_for_root_dir").arg("cls").arg("snippet_root_dir", "str")
                       .arg("system_snippet", "bool").returns("List[Tuple[str, List[SnippetMeta]]]"),
                   root_catalogue);
    c.class_method(Fn("generate_snippets_for_dir").arg("cls").arg("snippet_dir_path", "str").arg("system_snippet", "bool")
                       .arg("category", "Optional[str]").returns("List[SnippetMeta]"),
                   folder_records);
    c.class_method(Fn("get_category_name").arg("cls").arg("snippet_dir", "str").returns("str"), category_name);
    c.static_method(Fn("get_snippet_sharing_friendly_path").arg("snippet_path", "str").returns("str"),
                    sharing_friendly_path);
}

}  // namespace hlv::snippet_kit
