/*
 * Finds the configuration a step carries and turns it into a configuration object. Each getter
 * pairs a ConfKind with a loader; resolve asks conf_source for the raw value, which comes from the
 * inline parameter or from the text of a named file, and hands it to the loader. A step of another
 * type, or one with no value to read, yields None and the loader is not called.
 */
#include "steps/step_conf.hpp"

#include "common/pyutil.hpp"
#include "steps/step_record.hpp"

namespace hlv::steps {

namespace {

struct ConfKind {
    std::vector<const char*> step_types;
    const char* inline_key;
    const char* file_key;
};

// The whole text of the file named by `path_value`, or None when nothing is
// there. A leading "~" stands for the user's home folder.
py::object read_conf_file(py::handle path_value) {
    py::object path = py::str(path_value);
    if (path.attr("startswith")("~").cast<bool>())
        path = path.attr("replace")("~", py::str(import_attr("pathlib", "Path").attr("home")()), 1);
    if (!import_attr("os.path", "exists")(path).cast<bool>()) return py::none();
    py::object file = import_attr("builtins", "open")(path, "r");
    py::object text;
    try {
        text = file.attr("read")();
    } catch (py::error_already_set&) {
        // The file is closed on the failing path too, before the Python error goes on to the
        // caller.
        file.attr("close")();
        throw;
    }
    file.attr("close")();
    return text;
}

// The configuration text or value, or None; the inline value wins.
py::object conf_source(py::handle step, const ConfKind& kind, bool& found) {
    found = false;
    py::object step_type = step.attr("step_type");
    bool typed = false;
    for (const char* t : kind.step_types) typed = typed || py::str(t).equal(step_type);
    if (!typed) return py::none();
    py::object params = step.attr("step_params");
    if (has_param(params, kind.inline_key)) {
        // A present key counts even if its value is None, so the flag, not the value, decides
        // whether the loader runs.
        found = true;
        return params[py::str(kind.inline_key)];
    }
    if (!has_param(params, kind.file_key)) return py::none();
    py::object text = read_conf_file(params[py::str(kind.file_key)]);
    // A file that does not exist is treated like a missing key, while an empty file gives "" and
    // still reaches the loader.
    found = !text.is_none();
    return text;
}

py::object resolve(py::handle step, const ConfKind& kind, py::object (*load)(py::handle)) {
    bool found = false;
    py::object source = conf_source(step, kind, found);
    return found ? load(source) : py::none();
}

}  // namespace

py::object get_conn_conf(py::handle step) {
    static const ConfKind kind{{"LOAD", "SAVE", "JOIN"}, "CONN_CONF", "CONN_CONF_FILE"};
    return resolve(step, kind, [](py::handle value) -> py::object {
        return module_global("ConnConfFactory").attr("create_or_get")(value);
    });
}

py::object get_model_conf(py::handle step) {
    static const ConfKind kind{{"NODE_MODEL_BUILD"}, "MODEL_CONF", "MODEL_CONF_FILE"};
    return resolve(step, kind, [](py::handle value) -> py::object {
        return module_global("ModelConfig").attr("load")(value);
    });
}

}  // namespace hlv::steps
