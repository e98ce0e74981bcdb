/*
 * Judges an integer power's size from its operands' bit lengths before computing it, then measures
 * the value actually built.
 */
#include "tableops/formula_power.hpp"

#include <cmath>

namespace hlv::tableops {

namespace {

// Past 2 ** 1024 no float holds the value.
constexpr long long float_range_bits = 1024;

py::object own(PyObject* p) {
    if (!p) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}

long long bit_length(py::handle x) { return py::reinterpret_borrow<py::int_>(x).attr("bit_length")().cast<long long>(); }

}  // namespace

py::object exact_power(py::handle a, py::handle b) {
    int overflow = 0;
    const long long base = PyLong_AsLongLongAndOverflow(a.ptr(), &overflow);
    // An overflowing base also reads as -1, hence the overflow test; bases -1, 0 and 1 never grow,
    // whatever the exponent.
    if (!overflow && base >= -1 && base <= 1) return own(PyNumber_Power(a.ptr(), b.ptr(), Py_None));
    // This call resets the flag, so from here overflow speaks of the exponent alone.
    const long long exponent = PyLong_AsLongLongAndOverflow(b.ptr(), &overflow);
    const bool odd = own(PyNumber_And(b.ptr(), py::int_(1).ptr())).cast<long long>() == 1;
    const bool negative = own(PyObject_RichCompare(a.ptr(), py::int_(0).ptr(), Py_LT)).cast<bool>();
    const py::object infinity = py::float_(negative && odd ? -INFINITY : INFINITY);
    // |a| >= 2 here, so the power has at least (bits - 1) * exponent bits.
    if (overflow || exponent > float_range_bits || (bit_length(a) - 1) * exponent >= float_range_bits) return infinity;
    py::object power = own(PyNumber_Power(a.ptr(), b.ptr(), Py_None));
    // The estimate is a lower bound: 3 ** 1000 passes it with 1000 bits but really has 1585, so it
    // becomes infinity here.
    return bit_length(power) > float_range_bits ? infinity : power;
}

}  // namespace hlv::tableops
