// Exceptions and assertions with Python's own semantics.
#pragma once
#include "common/pch.hpp"

namespace hlv {

namespace py = pybind11;

// Inside a C++ catch block Python does not see the exception as being
// handled; this scope makes it so, for traceback.format_exc(),
// sys.exc_info() and logging's exc_info=True.
class HandledException {
public:
    explicit HandledException(py::error_already_set& e);
    HandledException(const HandledException&) = delete;
    HandledException& operator=(const HandledException&) = delete;
    ~HandledException();

private:
    PyObject* previous_;
};

// True unless the interpreter runs with -O, like `assert`.
bool assertions_enabled();

// `assert cond, message`: AssertionError with the text, skipped under -O.
// An empty text is a bare `assert cond`: an AssertionError without arguments.
inline void check(bool cond, const std::string& message) {
    if (!cond && assertions_enabled()) {
        if (message.empty()) PyErr_SetNone(PyExc_AssertionError);
        else PyErr_SetString(PyExc_AssertionError, message.c_str());
        throw py::error_already_set();
    }
}

// Raises an exception of the given Python type with the text.
[[noreturn]] void raise(py::handle type, const std::string& message);

// The OSError of `error` (an errno value) for `path`, as CPython raises it:
// FileNotFoundError, NotADirectoryError, ... with `filename` set.
[[noreturn]] void raise_os_error(int error, const std::string& path);

}  // namespace hlv
