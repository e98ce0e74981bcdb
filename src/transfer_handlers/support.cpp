/*
 * Gives the loaders and handlers their common steps on Python objects: names are resolved in the
 * Python module at call time, and an answer travels as a `(result, list)` pair. keep_list takes
 * such a pair apart, storing the list on the handler and handing the result back.
 * load_readable_sources chains these steps: it lists the local sources, filters the statuses and
 * stores what is left. Python errors pass through as C++ exceptions.
 */
#include "transfer_handlers/support.hpp"

#include "common/pyutil.hpp"

namespace hlv::transfer_handlers {

py::object global(const char* name) { return import_attr(module_name, name); }

std::string text_of(py::handle obj) { return py::str(obj).cast<std::string>(); }

bool truthy(py::handle obj) {
    int value = PyObject_IsTrue(obj.ptr());
    // PyObject_IsTrue answers -1 when the object's own truth test raises; the pending Python error
    // is thrown on, so it never reads as true.
    if (value < 0) throw py::error_already_set();
    return value != 0;
}

py::object success_result() { return global("OPResult")(**kwargs({{"success", py::bool_(true)}})); }

py::object load_answer(py::handle result, py::handle statuses) { return py::make_tuple(result, statuses); }

// The level is asked once, here. logger_ is declared before on_ and so is initialised first, which
// on_ relies on.
DebugLog::DebugLog(py::handle self)
    : logger_(self.attr("logger")), on_(truthy(logger_.attr("isEnabledFor")(10))) {}

void DebugLog::operator()(const std::string& text) const {
    if (on_) logger_.attr("debug")(text);
}

py::dict kwargs(std::initializer_list<std::pair<const char*, py::object>> entries) {
    py::dict out;
    for (const auto& [name, value] : entries) out[py::str(name)] = value;
    return out;
}

py::object keep_list(py::handle self, const char* field_name, py::handle answer) {
    // Taken apart as `result, statuses = answer` would.
    py::tuple pair(py::reinterpret_borrow<py::object>(answer));
    const size_t got = py::len(pair);
    // The length is checked before the field is set, so a malformed answer leaves the handler's
    // list as it was.
    if (got > 2) throw py::value_error("too many values to unpack (expected 2)");
    if (got < 2) throw py::value_error("not enough values to unpack (expected 2, got " + std::to_string(got) + ")");
    py::setattr(self, field_name, pair[1]);
    return pair[0];
}

py::object load_readable_sources(py::handle self) {
    py::object sources = self.attr("source_path_list");
    py::tuple answer = global("LocalFileStatusLoader")().attr("load")(sources);
    py::object readable = import_attr("halvoracore.node_socket", "_readable_uploads")(answer[1], sources, self.attr("logger"));
    return keep_list(self, "source_file_status_list", load_answer(answer[0], readable));
}

}  // namespace hlv::transfer_handlers
