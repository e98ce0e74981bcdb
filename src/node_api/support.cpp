/*
 * Wraps the Python calls that the node API code makes again and again: building OPResult objects,
 * testing and comparing values, fetching classes by name, logging and starting threads. Python
 * classes are looked up when a helper is called, not when the module loads. Helpers that use the C
 * API turn its error return into a C++ exception, so callers need no check of their own.
 */
#include "node_api/api.hpp"

namespace hlv::node_api {

namespace {

bool compare(py::handle a, py::handle b, int op) {
    // Rich comparison gives -1 when Python raised, which must not be read as true.
    int value = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (value < 0) throw py::error_already_set();
    return value != 0;
}

}  // namespace

py::object op_result_type() { return import_attr("halvoracore.core_types", "OPResult"); }

py::object success(const char* msg) {
    if (msg == nullptr) return op_result_type()("success"_a = true);
    return op_result_type()("success"_a = true, "msg"_a = msg);
}

py::object error(const std::string& msg) { return op_result_type()("error"_a = true, "msg"_a = msg); }

py::object warning(const std::string& msg) { return op_result_type()("warning"_a = true, "msg"_a = msg); }

py::object error_with_exception(const std::string& msg) {
    // exc_info asks for the exception being handled, so this is meant for use while one is active.
    return op_result_type()("error"_a = true, "msg"_a = msg, "exc_info"_a = true);
}

bool truthy(py::handle obj) {
    int value = PyObject_IsTrue(obj.ptr());
    if (value < 0) throw py::error_already_set();
    return value != 0;
}

bool equal(py::handle a, py::handle b) { return compare(a, b, Py_EQ); }
bool greater(py::handle a, py::handle b) { return compare(a, b, Py_GT); }

std::string text_of(py::handle obj) { return py::str(obj).cast<std::string>(); }

py::object core_def() { return import_attr("halvoracore.core_types", "CoreDef"); }

py::object wire_message(const char* name) { return import_attr("halvoracore.wire_messages", name); }

py::object web_socket_client() { return import_attr("halvoracore.node_socket", "WebSocketClient"); }

py::object node_api_glbl() { return import_attr(module_name, "node_api_glbl"); }

double monotonic() { return import_attr("time", "monotonic")().cast<double>(); }

void sleep_for(double seconds) { import_attr("time", "sleep")(seconds); }

void start_thread(py::handle target, py::list args) {
    // A daemon thread does not keep the interpreter alive, so work still running at exit is cut
    // off.
    import_attr("threading", "Thread")("target"_a = target, "args"_a = args, "daemon"_a = true).attr("start")();
}

void log_debug(py::handle logger, const std::string& text) { logger.attr("debug")(text); }
void log_info(py::handle logger, const std::string& text) { logger.attr("info")(text); }
void log_warning(py::handle logger, const std::string& text) { logger.attr("warning")(text); }

void log_error(py::handle logger, const std::string& text, bool trace) {
    // With trace, the logger adds the exception being handled. Callers hold a HandledException
    // around the call.
    if (trace) logger.attr("error")(text, "exc_info"_a = true);
    else logger.attr("error")(text);
}

}  // namespace hlv::node_api
