// Bodies of the rounding, truncation and whole-step division functions:
// INT, INT2, TRUNC, FIX, CEILING2, FLOOR2, CEILING, FLOOR, ROUND, AROUND, MOD
// and QUOTIENT, with the digit counts that ROUND and TRUNC take.
#include "tableops2/math_exact.hpp"
#include "tableops2/math_support.hpp"

#include "common/decimal_round.hpp"
#include "common/raw_values.hpp"

#include <pybind11/numpy.h>

namespace hlv::tableops2 {

namespace {

using namespace pybind11::literals;

py::object round_of(py::handle n, py::handle d) {
    return module("builtins").attr("round")(n, d);
}

// The nearest whole number, halves to the even one, as NumPy's `around`
// gives it; an infinity or NaN stays itself.
py::object around_of(py::handle n) {
    if (PyFloat_Check(n.ptr()) && !std::isfinite(PyFloat_AS_DOUBLE(n.ptr()))) return py::reinterpret_borrow<py::object>(n);
    return round_of(n, py::none());
}

const UnaryRule rounding_rules[] = {
    {"fix", trunc_of, "fix"},
    {"floor2", floor_of, "floor"},
    {"ceiling2", ceil_of, "ceil"},
    {"around", around_of, "around"},
};

// No double has a decimal digit past this place on either side of the
// point, and NumPy's rounding computes 10 to the digits as a double.
constexpr long long float_digits = 308;

// A digit count as a C integer, held at the ends where it leaves one;
// nothing for a value that is no integer, which the operation then refuses.
std::optional<long long> digit_count(py::handle d) {
    if (!PyIndex_Check(d.ptr())) return std::nullopt;
    PyObject* index = PyNumber_Index(d.ptr());
    if (!index) {
        PyErr_Clear();  // an array of counts: the library's own to take or refuse
        return std::nullopt;
    }
    const py::object i = own(index);
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
    if (overflow) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// Scaled to this, a double is a whole number: rounding it further to
// digits changes nothing, and NumPy's scaling there would only lose bits.
constexpr double whole_double = 9007199254740992.0;

// ROUND of an int (or another number) to digits past what it can show: 0
// or the value itself, without the interpreter's integer rounding building
// 10 to the power of the digits.  Nothing where rounding is quick as it is.
std::optional<py::object> round_past_digits(py::handle n, long long d) {
    PyObject* o = n.ptr();
    const py::object zero = num(0);
    if (PyLong_Check(o)) {
        if (d > float_digits) return own(PyNumber_Positive(o));
        // 10 ** -d exceeds 2 |n| once -d passes the decimal digits of 2 |n|.
        const double digits = static_cast<double>(bit_length(py::reinterpret_borrow<py::object>(n))) * 0.30103 + 2;
        if (d < 0 && static_cast<double>(d) < -digits) return own(PyNumber_Multiply(o, zero.ptr()));
        return std::nullopt;
    }
    // A text or a list is no number: its rounding keeps its own error.
    if (!PyNumber_Check(o)) return std::nullopt;
    if (d < -float_digits) return own(PyNumber_Multiply(o, zero.ptr()));
    if (d > float_digits) return py::reinterpret_borrow<py::object>(n);
    return std::nullopt;
}

// A float by the one rounding kernel every road uses; NumPy's float keeps its type.
py::object round_number(py::handle n, py::handle d) {
    const auto count = digit_count(d);
    if (count && PyFloat_Check(n.ptr())) {
        py::object rounded = own(PyFloat_FromDouble(hlv::round_to_digits(PyFloat_AS_DOUBLE(n.ptr()), *count)));
        if (PyFloat_CheckExact(n.ptr())) return rounded;
        return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(n.ptr())))(rounded);
    }
    if (count)
        if (auto past = round_past_digits(n, *count)) return *past;
    return round_of(n, d);
}

py::object round_digits(py::handle n, py::handle d) { return d.is_none() ? round_of(n, d) : round_number(n, whole(d, "ROUND")); }

using Floats = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Ints = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// ROUND of a float column, natively; of an int column to tens and past,
// exactly, the row form's ints where int64 cannot hold one.
std::optional<py::object> round_column(py::handle col, long long d) {
    const char kind = dtype_kind(col);
    const py::object values = module("numpy").attr("asarray")(col);
    if (kind == 'f') {
        const Floats x(values);
        Floats out(x.request().shape);
        const char* xd = reinterpret_cast<const char*>(x.data());
        char* od = reinterpret_cast<char*>(out.mutable_data());
        const py::ssize_t n = x.size();
        {
            py::gil_scoped_release released;
            hlv::round_to_digits(xd, sizeof(double), od, sizeof(double), n, d);
        }
        return like(col, out);
    }
    if (kind != 'i' || d >= 0) return std::nullopt;
    const Ints x(values);
    Ints out(x.request().shape);
    const Strided<std::int64_t> xs{reinterpret_cast<const char*>(x.data()), sizeof(std::int64_t)};
    std::int64_t* od = out.mutable_data();
    for (py::ssize_t i = 0; i < x.size(); ++i) {
        const auto r = hlv::round_to_digits(xs[i], d);
        if (!r) return by_elements(round_digits, col, py::int_(d));
        od[i] = *r;
    }
    return like(col, out);
}

// The column form takes a digit count held as a float as well, and a column
// of digit counts row by row.
py::object round_fast(Args& a) {
    if (py::hasattr(a[3], "ndim") && py::int_(a[3].attr("ndim")).cast<long>() > 0) return by_elements(round_digits, a[2], a[3]);
    const py::object d = whole(a[3], "ROUND");
    if (const auto count = digit_count(d)) {
        if (!py::hasattr(a[2], "dtype")) return round_number(a[2], d);
        if (local_array(a[2]))
            if (auto rounded = round_column(a[2], *count)) return *rounded;
        if (dtype_kind(a[2]) == 'O') return map_elements(a[2], [&](py::handle v) { return round_number(v, d); }, "object");
        // Anything else keeps the library's answer or error, without its loop over the digits.
        if (*count < -float_digits || *count > float_digits)
            return array_lib(a[2]).attr("round")(a[2], *count < 0 ? -float_digits : float_digits);
    }
    return array_lib(a[2]).attr("round")(a[2], d);
}

py::object trunc_of(py::handle n) {
    if (PyFloat_CheckExact(n.ptr())) return own(PyLong_FromDouble(std::trunc(PyFloat_AS_DOUBLE(n.ptr()))));
    return math_attr("trunc")(n);
}

// TRUNC's digits as a float power of ten.  Past the ends of the double
// range the digits are held at them: 10 ** -309 still cuts every double to
// 0, and past 308 places there is nothing left to cut (`keeps` is set and
// the number is the result).
py::object truncation_factor(py::handle digits, bool& keeps) {
    py::object d = own(PyNumber_Long(digits.ptr()));
    const long long count = *digit_count(d);
    keeps = count > float_digits;
    if (keeps || count < -float_digits - 1) d = py::int_(keeps ? float_digits : -float_digits - 1);
    return own(PyNumber_Power(py::float_(10.0).ptr(), d.ptr(), Py_None));
}

// TRUNC cuts `factor * n` toward zero and divides back.  A number that
// already has no more than `digits` decimal places stays as it is: the
// product then lies a hair below a whole number (0.29 * 100 is
// 28.999999999999996), which the nearest whole number, divided back, shows.
py::object truncate(py::handle n, py::handle digits) {
    bool keeps = false;
    const py::object factor = truncation_factor(digits, keeps);
    const auto x = native_double(n);
    if (!x) {
        if (keeps) return own(PyNumber_Multiply(n.ptr(), py::float_(1.0).ptr()));
        const py::object product = own(PyNumber_Multiply(factor.ptr(), n.ptr()));
        return own(PyNumber_TrueDivide(trunc_of(product).ptr(), factor.ptr()));
    }
    const double f = PyFloat_AS_DOUBLE(factor.ptr());
    const double product = f * *x;
    // A missing number stays missing and an infinity infinite, as in the
    // column form; a number that the scaling makes a whole number has
    // nothing to cut.
    if (std::isnan(product)) return own(PyFloat_FromDouble(product));
    if (keeps || !std::isfinite(*x) || (f >= 1.0 && std::fabs(product) >= whole_double)) return own(PyFloat_FromDouble(*x));
    if (std::nearbyint(product) / f == *x) return own(PyFloat_FromDouble(*x));
    return own(PyFloat_FromDouble(std::trunc(product) / f));
}

py::object truncate_fast(Args& a) {
    const py::object lib = array_lib(a[2]);
    bool keeps = false;
    const py::object factor = truncation_factor(a[3], keeps);
    const py::object n = values_of(lib, widened(a[2]));
    py::object result;
    if (keeps) {
        result = own(PyNumber_Multiply(n.ptr(), py::float_(1.0).ptr()));
    } else {
        // A number that the scaling makes a whole number has nothing to cut.
        const double f = PyFloat_AS_DOUBLE(factor.ptr());
        const bool cuts_fraction = f >= 1.0;
        const py::object big = cuts_fraction
                                   ? py::object(lib.attr("greater_equal")(lib.attr("absolute")(n), py::float_(whole_double / f)))
                                   : py::none();
        const py::object scaled = cuts_fraction ? py::object(lib.attr("where")(big, 0.0, n)) : n;
        const py::object product = own(PyNumber_Multiply(factor.ptr(), scaled.ptr()));
        const py::object nearest = lib.attr("rint")(product);
        const py::object kept = lib.attr("equal")(own(PyNumber_TrueDivide(nearest.ptr(), factor.ptr())), scaled);
        const py::object cut = lib.attr("where")(kept, nearest, lib.attr("trunc")(product));
        result = own(PyNumber_TrueDivide(cut.ptr(), factor.ptr()));
        if (cuts_fraction) result = lib.attr("where")(big, n, result);
    }
    return py::hasattr(a[2], "dtype") ? like(a[2], result) : py::object(py::float_(result));
}

// CEILING and FLOOR: the multiple of `significance` next to `n` upward or
// downward.  The rounding is given to the decimal operation itself, so the
// caller's context keeps its mode.
py::object quantize(py::handle n, py::handle significance, const char* rounding) {
    auto compare = [&](int op, long bound) {
        const int r = PyObject_RichCompareBool(significance.ptr(), num(bound).ptr(), op);
        if (r < 0) throw py::error_already_set();
        return r != 0;
    };
    if (compare(Py_GT, 1)) hlv::raise(PyExc_NotImplementedError, "significance > 1 not supported");
    if (compare(Py_LT, 0)) hlv::raise(PyExc_NotImplementedError, "significance < 0 not supported");
    const py::object decimal = module("decimal");
    const py::object value = decimal.attr("Decimal")(text_of(n));
    const py::object step = decimal.attr("Decimal")(text_of(significance));
    // A significance of 0 has no multiples but 0: it rounds to a whole number.
    if (!truth(step)) {
        const py::object q = value.attr("quantize")(step, "rounding"_a = decimal.attr(rounding));
        return own(PyNumber_Float(q.ptr()));
    }
    // The closest multiple in the rounding's direction, in decimal arithmetic
    // on the numbers as they read, so 7 and 0.3 give exactly 7.2.
    const py::object count = own(PyNumber_TrueDivide(value.ptr(), step.ptr()));
    const py::object steps = count.attr("to_integral_value")("rounding"_a = decimal.attr(rounding));
    return own(PyNumber_Float(own(PyNumber_Multiply(steps.ptr(), step.ptr())).ptr()));
}

// QUOTIENT: the whole part of the division, toward zero.  The floored
// quotient is one below it where the division is negative and leaves a rest.
// A division by zero has no quotient: NaN.
py::object quotient_of(py::handle n, py::handle d) {
    PyObject* floored = PyNumber_FloorDivide(n.ptr(), d.ptr());
    if (!floored) {
        if (!PyErr_ExceptionMatches(PyExc_ZeroDivisionError)) throw py::error_already_set();
        PyErr_Clear();
        return own(PyFloat_FromDouble(std::nan("")));
    }
    py::object q = own(floored);
    const py::object r = own(PyNumber_Remainder(n.ptr(), d.ptr()));
    if (truth(r) && less_than_zero(q)) q = own(PyNumber_Add(q.ptr(), num(1).ptr()));
    return q;
}

py::object quotient_fast(Args& a) {
    if (auto exact = exact_pair(IntOp::quotient, quotient_of, a[2], a[3])) return *exact;
    const py::object lib = array_lib(a[2]);
    const py::object divisor = values_of(lib, widened(a[3]));
    const py::object parts = lib.attr("divmod")(values_of(lib, widened(a[2])), divisor);
    const py::object q = parts[py::int_(0)], r = parts[py::int_(1)];
    const py::object up = lib.attr("logical_and")(lib.attr("not_equal")(r, 0), lib.attr("less")(q, 0));
    const py::object toward_zero = own(PyNumber_Add(q.ptr(), up.ptr()));
    return like(is_series(a[2]) ? a[2] : a[3], lib.attr("where")(lib.attr("equal")(divisor, 0), lib.attr("nan"), toward_zero));
}

py::object mod_fast(Args& a) {
    if (auto exact = exact_pair(IntOp::remainder, remainder_of, a[2], a[3])) return *exact;
    return array_lib(a[2]).attr("mod")(widened(a[2]), widened(a[3]));
}

py::object int2_of(py::handle n) {
    if (PyFloat_Check(n.ptr()) && !std::isfinite(PyFloat_AS_DOUBLE(n.ptr()))) return py::reinterpret_borrow<py::object>(n);
    PyObject* whole = PyNumber_Long(n.ptr());
    // A text of a decimal ("12.5", "1e3") is its number cut toward zero; a
    // text of a whole number stays exact, however long.
    if (!whole && PyUnicode_Check(n.ptr()) && PyErr_ExceptionMatches(PyExc_ValueError)) {
        PyErr_Clear();
        return int2_of(own(PyFloat_FromString(n.ptr())));
    }
    return own(whole);
}

py::object int_fast(Args& a, bool to_int) {
    const py::object lib = array_lib(a[2]);
    py::object arr = as_array(lib, a[2]);
    if (!to_int) return lib.attr("floor")(arr);
    // A text is read as the row form reads it: a whole number exactly.
    const char kind = dtype_kind(arr);
    if (kind == 'O' || kind == 'U' || kind == 'S') hlv::raise(PyExc_TypeError, "INT2 of texts is read a row at a time");
    // Whole numbers are their own whole part, exactly: through a float,
    // 2**63 - 1 would come back as 2**63.
    if (kind == 'i' || kind == 'u') return arr.attr("copy")();
    const py::object float_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyFloat_Type));
    const py::object int_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyLong_Type));
    const py::object cut = lib.attr("trunc")(arr.attr("astype")(float_type));
    // An infinity or NaN has no integer: it stays itself, as in the row form,
    // never the integer type's made-up least value.
    if (!truth(lib.attr("all")(lib.attr("isfinite")(cut)))) return cut;
    // Past int64 the row form's exact ints.
    if (truth(lib.attr("any")(lib.attr("greater_equal")(lib.attr("absolute")(cut), 9223372036854775808.0))))
        return by_elements(int2_of, cut);
    return cut.attr("astype")(int_type);
}

}  // namespace

void add_rounding_bodies(Bodies& b) {
    add_unary_rules(b, rounding_rules);
    b["hlv_mod"] = [](Args& a) { return remainder_of(a[0], a[1]); };
    b["hlv_mod_fast"] = mod_fast;
    b["hlv_round"] = [](Args& a) { return round_digits(a[0], a[1]); };
    b["hlv_round_fast"] = round_fast;

    // INT rounds down, INT2 cuts toward zero as Python's int does; an
    // infinity or NaN stays itself, as in the column forms.
    b["hlv_int"] = [](Args& a) {
        if (PyFloat_Check(a[0].ptr()))
            return std::isfinite(PyFloat_AS_DOUBLE(a[0].ptr())) ? own(PyNumber_Long(floor_of(a[0]).ptr())) : floor_of(a[0]);
        return own(PyNumber_Long(a[0].ptr()));
    };
    b["hlv_int2"] = [](Args& a) { return int2_of(a[0]); };
    b["hlv_int_fast"] = [](Args& a) { return int_fast(a, false); };
    b["hlv_int2_fast"] = [](Args& a) { return int_fast(a, true); };
    b["hlv_trunc"] = [](Args& a) { return truncate(a[0], a[1]); };
    b["hlv_trunc_fast"] = truncate_fast;
    b["hlv_ceiling"] = [](Args& a) { return quantize(a[0], a[1], "ROUND_CEILING"); };
    b["hlv_floor"] = [](Args& a) { return quantize(a[0], a[1], "ROUND_FLOOR"); };
    b["hlv_quotient"] = [](Args& a) { return quotient_of(a[0], a[1]); };
    b["hlv_quotient_fast"] = quotient_fast;
}

}  // namespace hlv::tableops2
