#include "common/int_power.hpp"

#include <cmath>

namespace hlv {

namespace {

// Past 2 ** 1024 no float holds the value.
constexpr long long float_range_bits = 1024;

py::object own(PyObject* p) {
    if (!p) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}

// An int as a long long; `overflow` is set where it does not fit.
long long as_long_long(py::handle x, int& overflow) {
    const long long v = PyLong_AsLongLongAndOverflow(x.ptr(), &overflow);
    if (v == -1 && !overflow && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

long long bit_length(py::handle x) { return own(PyObject_CallMethod(x.ptr(), "bit_length", nullptr)).cast<long long>(); }

bool less_than_zero(py::handle x) {
    const int r = PyObject_RichCompareBool(x.ptr(), py::int_(0).ptr(), Py_LT);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

}  // namespace

py::object bounded_int_power(py::handle a, py::handle b) {
    int overflow = 0;
    const long long base = as_long_long(a, overflow);
    // 0, 1 and -1 stay small whatever the exponent.
    if (!overflow && base >= -1 && base <= 1) return own(PyNumber_Power(a.ptr(), b.ptr(), Py_None));
    // A negative power is the interpreter's float answer, bounded whatever the exponent.
    if (less_than_zero(b)) return own(PyNumber_Power(a.ptr(), b.ptr(), Py_None));
    const long long exponent = as_long_long(b, overflow);
    const bool odd = own(PyNumber_And(b.ptr(), py::int_(1).ptr())).cast<long long>() == 1;
    const py::object infinity = py::float_(less_than_zero(a) && odd ? -INFINITY : INFINITY);
    // |a| >= 2 here, so the power has at least (bits - 1) * exponent + 1 bits;
    // below that bound it has at most twice the float range's.
    if (overflow || exponent > float_range_bits || (bit_length(a) - 1) * exponent >= float_range_bits) return infinity;
    py::object power = own(PyNumber_Power(a.ptr(), b.ptr(), Py_None));
    return bit_length(power) > float_range_bits ? infinity : power;
}

}  // namespace hlv
