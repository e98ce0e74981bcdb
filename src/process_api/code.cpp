// Code that runs on the worker as a recorded step: a caller's function, a
// snippet file found beside the calling code, and SQL over the worksheet.
#include "process_api/process.hpp"

namespace hlv::process_api {

namespace {

// Turns code into step parameters and hands them to the object's run_step. Functions and snippets
// become RUN_CODE steps and SQL becomes a RUN_SQL step, with the code text in base64 in each case.
// A snippet is first located through the caller stack, then read and paired with its metadata. The
// stages call each other through Python attributes of the object, such as _load_snippet, so those
// names must stay in step with the registered methods.
py::object os_path(const char* name) { return import_attr("os.path", name); }

bool exists(py::handle path) { return truthy(os_path("exists")(path)); }

py::object run_code_step(py::handle self, const py::dict& params) {
    self.attr("run_step")(make_step("RUN_CODE", params));
    return py::none();
}

py::str read_text(py::handle path) {
    py::object file = import_attr("builtins", "open")(path, "rt");
    // The file is closed on both paths, and a read error is passed on after the close.
    try {
        py::str content(file.attr("read")());
        file.attr("close")();
        return content;
    } catch (py::error_already_set&) {
        file.attr("close")();
        throw;
    }
}

}  // namespace

py::object custom_function_code(Args& a) {
    try {
        if (!PyCallable_Check(a[0].ptr()))
            raise(PyExc_AttributeError, "Parameter passed as custom code is not a function (not callable)");
        // getsource raises TypeError for a builtin and OSError when the source cannot be found.
        // The handler turns both into AttributeError, keeping the original as the cause.
        return import_attr("inspect", "getsource")(a[0]);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        py::raise_from(e, PyExc_AttributeError, "Could not capture custom code");
        throw py::error_already_set();
    }
}

py::object run_custom_code(Args& a) {
    py::object code = a[0].attr("_get_custom_function_code")(a[1]);
    // Empty source records no step at all.
    if (!truthy(code)) return py::none();
    py::dict params;
    params[param_key("CODE_BLOCK")] = base64_text(code);
    return run_code_step(a[0], params);
}

// The working directory first, then the folder of each caller's source file
// from the second stack entry outward (the first is the immediate caller).
py::object file_path_in_caller_stack(Args& a) {
    py::object name = a[0];
    check(!name.is_none(), "No file name provided to find in caller stack");
    // A name that exists is returned as given, so a relative path stays relative to the working
    // directory.
    if (exists(name)) return name;
    // The 0 asks inspect for no source context lines, as only the file names are used.
    py::list stack = import_attr("inspect", "stack")(0);
    for (std::size_t i = 1; i < py::len(stack); ++i) {
        // An absolute name survives the join unchanged, so the caller folders matter only for
        // relative names.
        py::object joined = os_path("join")(os_path("dirname")(stack[i].attr("filename")), name);
        if (exists(joined)) return joined;
    }
    raise_text(PyExc_FileNotFoundError, text(name) + py::str(" could not be located in any directory in the caller stack"));
}

py::object load_snippet(Args& a) {
    py::object name = a[1];
    // For the name "clean" this is snippets/clean.py, looked up as a relative path in each folder
    // searched.
    py::object partial = os_path("join")("snippets", name + py::str(".py"));
    py::object path;
    try {
        path = a[0].attr("get_file_path_in_caller_stack")(partial);
        // The empty message does not reach the caller as the main error, because the handler below
        // replaces it with one that names the snippet.
        check(exists(path), "");
    } catch (py::error_already_set& e) {
        // Raised while the search's error is being handled, so it stays the context.
        HandledException handled(e);
        raise_text(PyExc_FileNotFoundError, py::str("Could not locate snippet '") + text(name) +
                                                py::str("'. Please make sure ") + text(partial) +
                                                py::str(" exists in the same directory as where the snippet is run from."));
    }
    py::str content = read_text(path);
    py::object helper = package_attr("snippet_kit", "SnippetHelper");
    // The file is read from its real path, while the metadata is built from the shareable form of
    // it.
    py::object shareable = helper.attr("get_snippet_sharing_friendly_path")(path);
    py::object meta = helper.attr("get_snippet_meta")(**kw({{"snippet_path", shareable}, {"code_block", content}}));
    return py::make_tuple(meta, content);
}

py::object run_snippet(Args& a) {
    py::tuple loaded = a[0].attr("_load_snippet")(a[1]);
    py::dict snippet_params;
    // Keys are converted to text, so if two keys give the same text the later value overwrites the
    // earlier one.
    for (auto [key, value] : py::dict(a[2])) snippet_params[text(key)] = value;
    py::dict params;
    // Taken from the metadata, not from the path the file was read from.
    params[param_key("SNIPPET_PATH")] = loaded[0].attr("snippet_path");
    params[param_key("CODE_BLOCK")] = base64_text(loaded[1]);
    params[param_key("SNIPPET_PARAMS")] = snippet_params;
    return run_code_step(a[0], params);
}

py::object run_custom_sql(Args& a) {
    py::dict params;
    params[param_key("CODE_BLOCK")] = base64_text(a[1]);
    // Only the SQL is encoded; the table name is passed on as given.
    params[param_key("TABLE_NAME")] = a[2];
    a[0].attr("run_step")(make_step("RUN_SQL", params));
    return py::none();
}

}  // namespace hlv::process_api
