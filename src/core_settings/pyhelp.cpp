/*
 * Raises Python exceptions from C++ by setting the interpreter's error indicator and then throwing
 * error_already_set, which picks it up, and logs caught ones with their traceback.
 */
#include "core_settings/pyhelp.hpp"

namespace hlv::core_settings {

void log_with_trace(py::handle logger, const char* level, const std::string& message, py::error_already_set& e) {
    // Has to live until the logger call is done, because exc_info=True makes logging ask for the
    // exception being handled at that moment.
    hlv::HandledException handled(e);
    py::dict kw;
    kw["exc_info"] = true;
    logger.attr(level)(message, **kw);
}

void raise_bare(PyObject* type) {
    PyErr_SetNone(type);
    throw py::error_already_set();
}

void raise_object(py::handle exc) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
}

py::object module_global(const char* name) { return hlv::import_attr("halvoracore.core_settings", name); }

}  // namespace hlv::core_settings
