/*
 * Thin helpers over Python objects: class lookups by module and attribute name made when called,
 * log lines through the client's logger, and conversions to C++ text and bool.
 */
#include "node_socket/support.hpp"

namespace hlv::node_socket {

py::object core_def() { return import_attr("halvoracore.core_types", "CoreDef"); }

py::object op_result_type() { return import_attr("halvoracore.core_types", "OPResult"); }

py::object api_footer() { return import_attr("halvoracore.wire_protocol", "APIFooter"); }

py::object success_result() {
    py::dict kwargs;
    kwargs["success"] = py::bool_(true);
    return op_result_type()(**kwargs);
}

bool is_success(py::handle op_result) { return truthy(op_result.attr("success")); }

bool skips_logging(py::handle request) {
    return core_def().attr("REQUESTS_TO_SKIP_LOGGING").contains(request.attr("name"));
}

void debug(py::handle self, const std::string& text) { self.attr("logger").attr("debug")(text); }

void debug_with_trace(py::handle self, const std::string& text) {
    py::dict kwargs;
    kwargs["exc_info"] = py::bool_(true);
    self.attr("logger").attr("debug")(text, **kwargs);
}

// Goes through Python's str(), so None gives the text "None" and a path object gives its path.
std::string text_of(py::handle obj) { return py::str(obj).cast<std::string>(); }

bool truthy(py::handle obj) {
    int value = PyObject_IsTrue(obj.ptr());
    // PyObject_IsTrue gives -1 when the object's own truth test raises; without this branch that
    // error would count as true.
    if (value < 0) throw py::error_already_set();
    return value != 0;
}

}  // namespace hlv::node_socket
