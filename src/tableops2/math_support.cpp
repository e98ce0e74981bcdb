// The numeric bodies' shared helpers (math_support.hpp).
#include "tableops2/math_support.hpp"

namespace hlv::tableops2 {

py::object math_attr(const char* name) { return module("math").attr(name); }

py::object values_of(const py::object& lib, py::handle x) {
    return is_series(x) ? py::object(lib.attr("asarray")(x)) : py::reinterpret_borrow<py::object>(x);
}

py::object num(long v) { return own(PyLong_FromLong(v)); }

bool less_than_zero(py::handle x) {
    const int r = PyObject_RichCompareBool(x.ptr(), num(0).ptr(), Py_LT);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

std::optional<double> native_double(py::handle n) {
    if (PyFloat_CheckExact(n.ptr())) return PyFloat_AS_DOUBLE(n.ptr());
    if (PyLong_CheckExact(n.ptr())) {
        const double x = PyLong_AsDouble(n.ptr());
        if (x == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return std::nullopt;
        }
        return x;
    }
    return std::nullopt;
}

double checked(double (*f)(double), double x, bool can_overflow) {
    // Outside the domain the answer is missing, as the column forms' NumPy gives it.
    const double r = f(x);
    if (std::isnan(r)) return r;
    if (std::isinf(r) && std::isfinite(x)) {
        if (can_overflow) hlv::raise(PyExc_OverflowError, "math range error");
        hlv::raise(PyExc_ValueError, "math domain error");
    }
    return r;
}

py::object apply_math(const MathFn& m, py::handle n) {
    if (const auto x = native_double(n))
        return own(PyFloat_FromDouble(m.checks ? checked(m.f, *x, m.can_overflow) : m.f(*x)));
    return math_attr(m.py_name)(n);
}

py::object lib_call(const char* fn, py::handle col) { return array_lib(col).attr(fn)(col); }

namespace {

template <double (*Round)(double)>
py::object integral(py::handle n, const char* py_name) {
    if (PyFloat_CheckExact(n.ptr())) return own(PyLong_FromDouble(Round(PyFloat_AS_DOUBLE(n.ptr()))));
    if (PyLong_CheckExact(n.ptr())) return py::reinterpret_borrow<py::object>(n);
    return math_attr(py_name)(n);
}

}  // namespace

py::object floor_of(py::handle n) { return integral<std::floor>(n, "floor"); }
py::object ceil_of(py::handle n) { return integral<std::ceil>(n, "ceil"); }
py::object trunc_of(py::handle n) { return integral<std::trunc>(n, "trunc"); }

}  // namespace hlv::tableops2
