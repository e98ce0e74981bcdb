// Small interpreter conveniences shared by the settings store and the settings object.
#pragma once
#include "common/errors.hpp"
#include "common/held_lock.hpp"
#include "common/pyutil.hpp"

namespace hlv::core_settings {

namespace py = pybind11;

// The built-in types that name a requested value type.
inline py::object str_type() { return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyUnicode_Type)); }
inline py::object int_type() { return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyLong_Type)); }
inline py::object float_type() { return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyFloat_Type)); }
inline py::object bool_type() { return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBool_Type)); }

// The text form of a stored value: Python's str().
inline std::string text_of(py::handle value) { return py::str(value).cast<std::string>(); }

// Python truth of a value.
inline bool truthy(py::handle value) {
    const int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

// The texts joined, as Python's `+` of str would give them.
inline py::object joined(std::initializer_list<py::handle> parts) {
    py::list items;
    for (py::handle part : parts) items.append(part);
    return py::str("").attr("join")(items);
}

// `body()`, or `fallback` when it raises an Exception (`except Exception: return fallback`).
template <class Body>
py::object or_fallback(Body&& body, py::object fallback) {
    try {
        return body();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
    return fallback;
}

// `logger.<level>(message, exc_info=True)` from inside the catch of `e`.
void log_with_trace(py::handle logger, const char* level, const std::string& message, py::error_already_set& e);

// `raise <type>()` without a message.
[[noreturn]] void raise_bare(PyObject* type);
// `raise exc` for an exception object made by the caller.
[[noreturn]] void raise_object(py::handle exc);

// Holds a Python lock for a scope (time-out in seconds: TimeoutError).
using HeldLock = hlv::HeldLock;

// The settings object's logger (the class attribute `logger`).
inline py::object logger_of(py::handle self) { return self.attr("logger"); }

// A global of this module, looked up at call time so tests can replace it.
py::object module_global(const char* name);

}  // namespace hlv::core_settings
