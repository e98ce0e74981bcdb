// The numeric bodies' shared helpers (math_support.hpp).
#include "tableops2/math_support.hpp"

#include "common/ufunc_loop.hpp"

namespace hlv::tableops2 {

py::object math_attr(const char* name) { return module("math").attr(name); }

py::object values_of(const py::object& lib, py::handle x) {
    return is_series(x) ? py::object(lib.attr("asarray")(x)) : py::reinterpret_borrow<py::object>(x);
}

py::object num(long v) { return own(PyLong_FromLong(v)); }

// Python's own comparison decides, so number types other than float and int work too. A failed
// comparison returns -1 and is rethrown as the Python error; NaN compares false.
bool less_than_zero(py::handle x) {
    const int r = PyObject_RichCompareBool(x.ptr(), num(0).ptr(), Py_LT);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

std::optional<double> native_double(py::handle n) {
    if (PyFloat_Check(n.ptr())) return PyFloat_AS_DOUBLE(n.ptr());
    if (PyLong_Check(n.ptr())) {
        const double x = PyLong_AsDouble(n.ptr());
        // -1.0 is both the error marker and the true value of the int -1, so only a pending
        // exception tells them apart. An int such as 10**400 overflows here; its error is cleared
        // so that the caller's fallback starts with none pending.
        if (x == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return std::nullopt;
        }
        return x;
    }
    return std::nullopt;
}

py::object apply_math(const MathFn& m, py::handle n) {
    if (const auto x = native_double(n)) return own(PyFloat_FromDouble(hlv::numpy_unary(m.ufunc, *x, m.f)));
    // The original object is passed on, so an int too large for a double reaches the math function
    // undiminished.
    return math_attr(m.py_name)(n);
}

py::object square_of(py::handle n) {
    // The C product overflows quietly, 1e200 giving infinity, where Python's float power would
    // raise OverflowError.
    if (PyFloat_Check(n.ptr())) return own(PyFloat_FromDouble(PyFloat_AS_DOUBLE(n.ptr()) * PyFloat_AS_DOUBLE(n.ptr())));
    return own(PyNumber_Power(n.ptr(), num(2).ptr(), Py_None));
}

py::object remainder_of(py::handle n, py::handle d) {
    PyObject* r = PyNumber_Remainder(n.ptr(), d.ptr());
    if (r) return own(r);
    // Only a zero divisor becomes NaN; other errors, such as unsupported operand types, still
    // reach the caller. Otherwise -7 and 3 give 2, and 7 and -3 give -2.
    if (!PyErr_ExceptionMatches(PyExc_ZeroDivisionError)) throw py::error_already_set();
    PyErr_Clear();
    return own(PyFloat_FromDouble(std::nan("")));
}

py::object widened(py::handle col) {
    if (py::hasattr(col, "dtype") && dtype_kind(col) == 'f' && py::int_(col.attr("dtype").attr("itemsize")).cast<long>() < 8)
        return col.attr("astype")("float64");
    return py::reinterpret_borrow<py::object>(col);
}

py::object lib_call(const char* fn, py::handle col) {
    const py::object x = widened(col);
    return array_lib(x).attr(fn)(x);
}

namespace {

// Shared by the three roundings: -2.5 gives -3 by floor, -2 by ceil and -2 by trunc.
// PyLong_FromDouble raises on NaN and infinities, so these are returned before it is called.
template <double (*Round)(double)>
py::object integral(py::handle n, const char* py_name) {
    if (PyFloat_Check(n.ptr())) {
        const double x = PyFloat_AS_DOUBLE(n.ptr());
        return std::isfinite(x) ? own(PyLong_FromDouble(Round(x))) : py::reinterpret_borrow<py::object>(n);
    }
    // The exact check leaves truth values out: True goes on to the math function and comes back as
    // the int 1.
    if (PyLong_CheckExact(n.ptr())) return py::reinterpret_borrow<py::object>(n);
    return math_attr(py_name)(n);
}

}  // namespace

py::object floor_of(py::handle n) { return integral<std::floor>(n, "floor"); }
py::object ceil_of(py::handle n) { return integral<std::ceil>(n, "ceil"); }
py::object trunc_of(py::handle n) { return integral<std::trunc>(n, "trunc"); }

}  // namespace hlv::tableops2
