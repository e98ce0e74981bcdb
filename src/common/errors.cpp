#include "common/errors.hpp"

#include <cerrno>

namespace hlv {

HandledException::HandledException(py::error_already_set& e) : previous_(PyErr_GetHandledException()) {
    // The fetched traceback goes back onto the exception, or format_exc()
    // and exc_info=True would show the message without its trace.
    if (e.trace() && e.value()) PyException_SetTraceback(e.value().ptr(), e.trace().ptr());
    PyErr_SetHandledException(e.value().ptr());
}

HandledException::~HandledException() {
    PyErr_SetHandledException(previous_);
    Py_XDECREF(previous_);
}

bool assertions_enabled() {
    return py::module_::import("sys").attr("flags").attr("optimize").cast<int>() == 0;
}

void raise(py::handle type, const std::string& message) {
    PyErr_SetString(type.ptr(), message.c_str());
    throw py::error_already_set();
}

void raise_os_error(int error, const std::string& path) {
    errno = error;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

}  // namespace hlv
