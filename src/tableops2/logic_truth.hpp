// Python's truth test and comparisons for the logic, date-time and
// statistics bodies, raising the pending error as a C++ exception.
#pragma once
#include "common/pch.hpp"

namespace hlv::tableops2 {

namespace py = pybind11;

// `bool(x)`.
inline bool truth(py::handle x) {
    const int r = PyObject_IsTrue(x.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

// `a <op> b` as a truth value.
inline bool compare(py::handle a, py::handle b, int op) {
    const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

// `except Exception:` — a BaseException that is not an Exception (a
// KeyboardInterrupt, a SystemExit) is not absorbed.
inline bool absorbed(py::error_already_set& e) { return e.matches(PyExc_Exception); }

}  // namespace hlv::tableops2
