// Bodies of the powers, logarithms, signs and the other functions of one
// number: ABS, FACT, LOG, LOG2, LOG10, POWER, SIGN, SQRT, SQRTPI, EXP, LN,
// CBRT, SQUARE and NEGATIVE.
#include "tableops2/math_support.hpp"

namespace hlv::tableops2 {

namespace {

using namespace pybind11::literals;

const MathFn power_fns[] = {
    {"log2", std::log2, false, true, "log2", "log2"},
    {"log10", std::log10, false, true, "log10", "log10"},
    {"sqrt", std::sqrt, false, true, "sqrt", "sqrt"},
    {"exp", std::exp, true, true, "exp", "exp"},
    {"ln", std::log, false, true, "log", "log"},
};

py::object sign_of(py::handle n) {
    if (PyFloat_CheckExact(n.ptr())) {
        const double x = PyFloat_AS_DOUBLE(n.ptr());
        return num(x > 0 ? 1 : x < 0 ? -1 : 0);
    }
    const py::object zero = num(0);
    const int gt = PyObject_RichCompareBool(n.ptr(), zero.ptr(), Py_GT);
    if (gt < 0) throw py::error_already_set();
    if (gt) return num(1);
    const int lt = PyObject_RichCompareBool(n.ptr(), zero.ptr(), Py_LT);
    if (lt < 0) throw py::error_already_set();
    return num(lt ? -1 : 0);
}

py::object cbrt_of(py::handle n) {
    const py::object third = own(PyFloat_FromDouble(0.3333333333333333));
    const int neg = PyObject_RichCompareBool(n.ptr(), num(0).ptr(), Py_LT);
    if (neg < 0) throw py::error_already_set();
    if (!neg) return own(PyNumber_Power(n.ptr(), third.ptr(), Py_None));
    const py::object mag = own(PyNumber_Absolute(n.ptr()));
    const py::object root = own(PyNumber_Power(mag.ptr(), third.ptr(), Py_None));
    return own(PyNumber_Multiply(root.ptr(), num(-1).ptr()));
}

py::object sqrtpi_of(py::handle n) {
    const py::object product = own(PyNumber_Multiply(n.ptr(), math_attr("pi").ptr()));
    return apply_math(math_fn(power_fns, "sqrt"), product);
}

const UnaryRule power_rules[] = {
    {"abs", [](py::handle n) { return own(PyNumber_Absolute(n.ptr())); }, "absolute"},
    {"square", [](py::handle n) { return own(PyNumber_Power(n.ptr(), num(2).ptr(), Py_None)); }, "square"},
    {"negative", [](py::handle n) { return own(PyNumber_Multiply(n.ptr(), num(-1).ptr())); }, "negative"},
    {"sign", sign_of, "sign"},
    {"cbrt", cbrt_of, "cbrt"},
};

// POWER of two ints is exact while the result fits 64 bits and a float past
// that, never a huge integer: 9 to the power 9**9 would take the process.  A
// negative base to a fractional power is NaN, as in the column form.
py::object power_of(py::handle n, py::handle p) {
    if (PyLong_CheckExact(n.ptr()) && PyLong_CheckExact(p.ptr()) && !less_than_zero(p)) {
        const double base = std::fabs(PyLong_AsDouble(n.ptr()));
        if (base == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        const double exponent = PyLong_AsDouble(p.ptr());
        if (exponent == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        if (base > 1.0 && exponent * std::log2(base) >= 63.0) {
            const double r = std::pow(static_cast<double>(PyLong_AsDouble(n.ptr())), exponent);
            if (r > -9223372036854775808.0 && r < 9223372036854775808.0)
                return own(PyNumber_Power(n.ptr(), p.ptr(), Py_None));
            return own(PyFloat_FromDouble(r));
        }
    }
    py::object r = own(PyNumber_Power(n.ptr(), p.ptr(), Py_None));
    if (PyComplex_CheckExact(r.ptr()) && !PyComplex_Check(n.ptr()) && !PyComplex_Check(p.ptr()))
        return own(PyFloat_FromDouble(std::nan("")));
    return r;
}

// The column form: integers to powers whose results pass 64 bits, or to
// negative powers, in floating point, as the scalar form does.
py::object power_fast(Args& a) {
    const py::object lib = array_lib(a[2]);
    const char base = dtype_kind(a[2]), exponent = dtype_kind(a[3]);
    if ((base == 'i' || base == 'u') && (exponent == 'i' || exponent == 'u')) {
        // One exponent: the largest base tells whether any power passes 64 bits.
        if (PyLong_Check(a[3].ptr()) && !less_than_zero(a[3]) && py::hasattr(a[2], "size") &&
            py::int_(a[2].attr("size")).cast<long long>() > 0) {
            const double top = py::float_(lib.attr("max")(lib.attr("abs")(values_of(lib, a[2]))));
            const double p = PyLong_AsDouble(a[3].ptr());
            if (p != -1.0 || !PyErr_Occurred()) {
                if (top <= 1.0 || p * std::log2(top) < 62.0) return lib.attr("power")(a[2], a[3]);
            } else {
                PyErr_Clear();
            }
        }
        const py::object wide = lib.attr("power")(a[2], a[3], "dtype"_a = "float64");
        const py::object limit = py::float_(9223372036854775808.0);
        const bool overflows = truth(lib.attr("any")(lib.attr("greater_equal")(lib.attr("abs")(wide), limit)));
        if (overflows || truth(lib.attr("any")(lib.attr("less")(a[3], 0)))) return wide;
    }
    return lib.attr("power")(a[2], a[3]);
}

py::object log_of(py::handle n, py::handle b) {
    const auto x = native_double(n);
    const auto base = native_double(b);
    if (!x || !base) return math_attr("log")(n, b);
    const double top = checked(std::log, *x, false);
    const double bottom = checked(std::log, *base, false);
    if (bottom == 0.0) hlv::raise(PyExc_ZeroDivisionError, "float division by zero");
    return own(PyFloat_FromDouble(top / bottom));
}

py::object log_fast(Args& a) {
    const py::object lib = array_lib(a[2]);
    const py::object top = lib.attr("log")(a[2]);
    const py::object bottom = lib.attr("log")(a[3]);
    return own(PyNumber_TrueDivide(top.ptr(), bottom.ptr()));
}

// FACT drops a fractional part, as its help says.  Past 170 the factorial
// leaves the float range: refused before it is computed.
py::object fact_of(py::handle value) {
    py::object n = py::reinterpret_borrow<py::object>(value);
    if (PyFloat_Check(n.ptr())) {
        const double x = PyFloat_AS_DOUBLE(n.ptr());
        if (!std::isfinite(x)) hlv::raise(PyExc_ValueError, "FACT needs a finite number, not " + py::repr(n).cast<std::string>());
        n = own(PyLong_FromDouble(std::trunc(x)));
    }
    if (PyIndex_Check(n.ptr()) && compare(own(PyNumber_Index(n.ptr())), num(170), Py_GT)) too_large("FACT");
    return own(PyNumber_Float(math_attr("factorial")(n).ptr()));
}

}  // namespace

void add_power_bodies(Bodies& b) {
    add_math_fns(b, power_fns);
    add_unary_rules(b, power_rules);
    b["hlv_power"] = [](Args& a) { return power_of(a[0], a[1]); };
    b["hlv_power_fast"] = power_fast;
    b["hlv_fact"] = [](Args& a) { return fact_of(a[0]); };
    b["hlv_log"] = [](Args& a) { return log_of(a[0], a[1]); };
    b["hlv_log_fast"] = log_fast;
    b["hlv_sqrtpi"] = [](Args& a) { return sqrtpi_of(a[0]); };
    b["hlv_sqrtpi_fast"] = [](Args& a) {
        const py::object lib = array_lib(a[2]);
        return lib.attr("sqrt")(own(PyNumber_Multiply(a[2].ptr(), lib.attr("pi").ptr())));
    };
}

}  // namespace hlv::tableops2
