// Bodies of the powers, logarithms, signs and the other functions of one
// number: ABS, FACT, LOG, LOG2, LOG10, POWER, SIGN, SQRT, SQRTPI, EXP, LN,
// CBRT, SQUARE and NEGATIVE.
#include "tableops2/math_exact.hpp"
#include "tableops2/math_support.hpp"

#include "common/int_power.hpp"
#include "common/ufunc_loop.hpp"

namespace hlv::tableops2 {

namespace {

using namespace pybind11::literals;

const MathFn power_fns[] = {
    {"log2", std::log2, "log2", "log2"},
    {"log10", std::log10, "log10", "log10"},
    {"sqrt", std::sqrt, "sqrt", "sqrt"},
    {"exp", std::exp, "exp", "exp"},
    {"ln", std::log, "log", "log"},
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

// The cube root, as the column form takes it: CBRT(64) is 4.0, where a power
// of the float nearest 1/3 would give 3.9999999999999996.
py::object cbrt_of(py::handle n) {
    if (const auto x = native_double(n)) return own(PyFloat_FromDouble(hlv::numpy_unary("cbrt", *x, std::cbrt)));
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

py::object abs_of(py::handle n) { return own(PyNumber_Absolute(n.ptr())); }

py::object negative_of(py::handle n) { return own(PyNumber_Multiply(n.ptr(), num(-1).ptr())); }

const UnaryRule power_rules[] = {
    {"sign", sign_of, "sign"},
    {"cbrt", cbrt_of, "cbrt"},
};

// Integer results that int64 cannot hold are the row form's exact ints.
struct ExactRule {
    const char* name;
    RowFn1 row;
    IntOp1 op;
    const char* ufunc;
};

const ExactRule exact_rules[] = {
    {"abs", abs_of, IntOp1::absolute, "absolute"},
    {"square", square_of, IntOp1::square, "square"},
    {"negative", negative_of, IntOp1::negative, "negative"},
};

// POWER: the float reading of a power that has no exact answer (0 to a
// negative power, past the float range); a negative base to a fractional
// power is NaN, as in the column form.
py::object power_of(py::handle n, py::handle p) {
    if (PyLong_Check(n.ptr()) && PyLong_Check(p.ptr()) && !less_than_zero(p)) return hlv::bounded_int_power(n, p);
    const auto x = native_double(n), y = native_double(p);
    if (x && y) return own(PyFloat_FromDouble(std::pow(*x, *y)));
    py::object r = own(PyNumber_Power(n.ptr(), p.ptr(), Py_None));
    if (PyComplex_CheckExact(r.ptr()) && !PyComplex_Check(n.ptr()) && !PyComplex_Check(p.ptr()))
        return own(PyFloat_FromDouble(std::nan("")));
    return r;
}

// The column form: integers to negative powers in floating point, as the
// scalar form computes them; exponents of both signs take the row form.
py::object power_fast(Args& a) {
    const py::object lib = array_lib(a[2]);
    if (integral(a[2]) && integral(a[3])) {
        if (truth(lib.attr("all")(lib.attr("less")(a[3], 0)))) return lib.attr("power")(a[2], a[3], "dtype"_a = "float64");
        if (auto exact = exact_pair(IntOp::power, power_of, a[2], a[3])) return *exact;
    }
    return lib.attr("power")(widened(a[2]), widened(a[3]));
}

// A base of 0 is outside LOG's domain, as a negative base is: NaN, where the
// quotient over log(0), minus infinity, would be a plausible -0.0.
py::object log_of(py::handle n, py::handle b) {
    const auto x = native_double(n);
    const auto base = native_double(b);
    if (!x || !base) return math_attr("log")(n, b);
    return own(PyFloat_FromDouble(*base == 0 ? std::nan("") : std::log(*x) / std::log(*base)));
}

py::object base_log(const py::object& lib, py::handle b) {
    const py::object zero = lib.attr("equal")(b, 0);
    if (!truth(lib.attr("any")(zero))) return lib.attr("log")(b);
    return like(b, lib.attr("log")(lib.attr("where")(zero, std::nan(""), b)));
}

py::object log_fast(Args& a) {
    const py::object lib = array_lib(a[2]);
    const py::object top = lib.attr("log")(widened(a[2]));
    const py::object bottom = base_log(lib, a[3]);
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
    for (const ExactRule& r : exact_rules) {
        const std::string name = std::string("hlv_") + r.name;
        b[name] = [&r](Args& a) { return r.row(a[0]); };
        b[name + "_fast"] = [&r](Args& a) {
            if (auto exact = exact_one(r.op, r.row, a[2])) return *exact;
            return lib_call(r.ufunc, a[2]);
        };
    }
    b["hlv_power"] = [](Args& a) { return power_of(a[0], a[1]); };
    b["hlv_power_fast"] = power_fast;
    b["hlv_fact"] = [](Args& a) { return fact_of(a[0]); };
    b["hlv_log"] = [](Args& a) { return log_of(a[0], a[1]); };
    b["hlv_log_fast"] = log_fast;
    b["hlv_sqrtpi"] = [](Args& a) { return sqrtpi_of(a[0]); };
    b["hlv_sqrtpi_fast"] = [](Args& a) {
        const py::object lib = array_lib(a[2]);
        return lib.attr("sqrt")(own(PyNumber_Multiply(widened(a[2]).ptr(), lib.attr("pi").ptr())));
    };
}

}  // namespace hlv::tableops2
