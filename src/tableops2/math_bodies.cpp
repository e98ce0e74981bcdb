// Bodies of the numeric formula functions.
//
// Row-wise forms work on one row's values.  Exact floats and ints take a
// native path that repeats the math module's own checks (so results and error
// texts are the same); anything else goes to the Python operation itself.
// Column-wise forms hand whole columns to one NumPy/CuPy call; they never
// loop over rows.
#include "tableops2/bodies.hpp"
#include "tableops2/formula_arrays.hpp"
#include "tableops2/logic_truth.hpp"

#include <cmath>

namespace hlv::tableops2 {

namespace {

using namespace pybind11::literals;

// ------------------------------------------------------------ helpers

py::object math_attr(const char* name) { return module("math").attr(name); }

// The array of a pandas column, computed on without pandas' per-operation
// cost; `like` puts the index back.  Anything else as it is.
py::object values_of(const py::object& lib, py::handle x) {
    return is_series(x) ? py::object(lib.attr("asarray")(x)) : py::reinterpret_borrow<py::object>(x);
}

py::object num(long v) { return own(PyLong_FromLong(v)); }

bool less_than_zero(py::handle x) {
    const int r = PyObject_RichCompareBool(x.ptr(), num(0).ptr(), Py_LT);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}



// The double of an exact float or an int that fits one; nullopt sends the
// caller to the Python operation.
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

// The math module's rule for a one-argument libm function: NaN out of a
// non-NaN is a domain error, an infinity out of a finite value a range error
// (or a domain error where the function cannot overflow).
double checked(double (*f)(double), double x, bool can_overflow) {
    const double r = f(x);
    if (std::isnan(r) && !std::isnan(x)) hlv::raise(PyExc_ValueError, "math domain error");
    if (std::isinf(r) && std::isfinite(x)) {
        if (can_overflow) hlv::raise(PyExc_OverflowError, "math range error");
        hlv::raise(PyExc_ValueError, "math domain error");
    }
    return r;
}

double to_degrees(double x) { return x * (180.0 / M_PI); }
double to_radians(double x) { return x * (M_PI / 180.0); }

struct MathFn {
    const char* name;      // formula name, lower case
    double (*f)(double);
    bool can_overflow;
    bool checks;           // false: a plain scaling without domain checks
    const char* py_name;   // the math module's function
    const char* ufunc;     // the array library's function
};

const MathFn math_fns[] = {
    {"acos", std::acos, false, true, "acos", "arccos"},
    {"asin", std::asin, false, true, "asin", "arcsin"},
    {"atan", std::atan, false, true, "atan", "arctan"},
    {"cos", std::cos, false, true, "cos", "cos"},
    {"sin", std::sin, false, true, "sin", "sin"},
    {"tan", std::tan, false, true, "tan", "tan"},
    {"sinh", std::sinh, true, true, "sinh", "sinh"},
    {"cosh", std::cosh, true, true, "cosh", "cosh"},
    {"tanh", std::tanh, false, true, "tanh", "tanh"},
    {"arcsinh", std::asinh, false, true, "asinh", "arcsinh"},
    {"arccosh", std::acosh, false, true, "acosh", "arccosh"},
    {"arctanh", std::atanh, false, true, "atanh", "arctanh"},
    {"degrees", to_degrees, false, false, "degrees", "degrees"},
    {"radians", to_radians, false, false, "radians", "radians"},
    {"log2", std::log2, false, true, "log2", "log2"},
    {"log10", std::log10, false, true, "log10", "log10"},
    {"sqrt", std::sqrt, false, true, "sqrt", "sqrt"},
    {"exp", std::exp, true, true, "exp", "exp"},
    {"ln", std::log, false, true, "log", "log"},
};

const MathFn& math_fn(std::string_view name) {
    for (const MathFn& m : math_fns)
        if (name == m.name) return m;
    throw std::logic_error("no math function " + std::string(name));
}

py::object apply_math(const MathFn& m, py::handle n) {
    if (const auto x = native_double(n))
        return own(PyFloat_FromDouble(m.checks ? checked(m.f, *x, m.can_overflow) : m.f(*x)));
    return math_attr(m.py_name)(n);
}

py::object lib_call(const char* fn, py::handle col) { return array_lib(col).attr(fn)(col); }

// ------------------------------------------------------------ unary rules

// The greatest/least integer of a float, as math.floor/ceil give it.
template <double (*Round)(double)>
py::object integral(py::handle n, const char* py_name) {
    if (PyFloat_CheckExact(n.ptr())) return own(PyLong_FromDouble(Round(PyFloat_AS_DOUBLE(n.ptr()))));
    if (PyLong_CheckExact(n.ptr())) return py::reinterpret_borrow<py::object>(n);
    return math_attr(py_name)(n);
}

py::object floor_of(py::handle n) { return integral<std::floor>(n, "floor"); }
py::object ceil_of(py::handle n) { return integral<std::ceil>(n, "ceil"); }

py::object round_of(py::handle n, py::handle d) {
    return module("builtins").attr("round")(n, d);
}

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

py::object around_of(py::handle n) {
    const py::object half = own(PyNumber_TrueDivide(n.ptr(), py::float_(2.0).ptr()));
    const py::object rounded = round_of(half, py::none());
    return own(PyNumber_Multiply(rounded.ptr(), num(2).ptr()));
}

py::object sqrtpi_of(py::handle n) {
    const py::object product = own(PyNumber_Multiply(n.ptr(), math_attr("pi").ptr()));
    return apply_math(math_fn("sqrt"), product);
}

// Whether a text reads whole as a number: a sign, digits (in groups of three
// after the first when commas part them), a fraction, an exponent.
bool number_text(PyObject* text) {
    const Py_ssize_t len = PyUnicode_GET_LENGTH(text);
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    Py_ssize_t i = 0;
    auto at = [&](Py_ssize_t k) -> Py_UCS4 { return k < len ? PyUnicode_READ(kind, data, k) : 0; };
    auto digits = [&]() {
        const Py_ssize_t from = i;
        while (i < len && Py_UNICODE_ISDECIMAL(at(i))) ++i;
        return i - from;
    };
    if (at(i) == '+' || at(i) == '-') ++i;
    Py_ssize_t whole_digits = digits();
    if (whole_digits > 0 && whole_digits <= 3) {
        while (at(i) == ',') {
            ++i;
            if (digits() != 3) return false;
            whole_digits += 3;
        }
    }
    Py_ssize_t fraction_digits = 0;
    if (at(i) == '.') {
        ++i;
        fraction_digits = digits();
    }
    if (whole_digits + fraction_digits == 0) return false;
    if (at(i) == 'e' || at(i) == 'E') {
        ++i;
        if (at(i) == '+' || at(i) == '-') ++i;
        if (digits() == 0) return false;
    }
    return i == len;
}

// ISNUMBER: a number that is not missing (truth values are not numbers), or
// a text that reads as one.
bool is_number(PyObject* o) {
    if (PyUnicode_Check(o)) return number_text(o);
    if (PyBool_Check(o)) return false;
    if (PyLong_Check(o)) return true;
    if (PyFloat_Check(o)) return !std::isnan(PyFloat_AS_DOUBLE(o));
    const std::string_view type = Py_TYPE(o)->tp_name;
    if (type.rfind("numpy.", 0) != 0 || type.rfind("numpy.bool", 0) == 0) return false;
    if (PyIndex_Check(o)) return true;
    if (!Py_TYPE(o)->tp_as_number || !Py_TYPE(o)->tp_as_number->nb_float) return false;
    const double x = PyFloat_AsDouble(o);
    if (x == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return !std::isnan(x);
}

py::object isnumber_of(py::handle x) { return py::bool_(is_number(x.ptr())); }

// The scalar and the column form of one-argument functions whose column form
// is a single call of the array library.
struct UnaryRule {
    const char* name;
    py::object (*row)(py::handle);
    const char* ufunc;
};

const UnaryRule unary_rules[] = {
    {"abs", [](py::handle n) { return own(PyNumber_Absolute(n.ptr())); }, "absolute"},
    {"square", [](py::handle n) { return own(PyNumber_Power(n.ptr(), num(2).ptr(), Py_None)); }, "square"},
    {"negative", [](py::handle n) { return own(PyNumber_Multiply(n.ptr(), num(-1).ptr())); }, "negative"},
    {"sign", sign_of, "sign"},
    {"cbrt", cbrt_of, "cbrt"},
    {"fix", floor_of, "fix"},
    {"floor2", floor_of, "floor"},
    {"ceiling2", ceil_of, "ceil"},
    {"around", around_of, "around"},
};

// Functions of a value and one parameter: the scalar operator and the array
// library's function of the same two arguments.
struct BinaryRule {
    const char* name;
    py::object (*row)(py::handle, py::handle);
    const char* ufunc;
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

// ------------------------------------------------------------ digit counts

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

// Where a float scaled by 10 ** digits is a whole number already.
double whole_from(long long digits) { return whole_double / std::pow(10.0, static_cast<double>(digits)); }

// ROUND of one value to digits past what the value can show: the
// spreadsheet's answer, 0 or the value itself, without the interpreter's
// integer rounding building 10 to the power of the digits, or NumPy's
// rounding overflowing a double.  Nothing where rounding is quick and
// right as it is.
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
    if (d > float_digits || (PyFloat_Check(o) && d > 15 && std::fabs(PyFloat_AS_DOUBLE(o)) >= whole_from(d)))
        return py::reinterpret_borrow<py::object>(n);
    return std::nullopt;
}

py::object round_number(py::handle n, py::handle d) {
    const auto count = digit_count(d);
    if (count)
        if (auto past = round_past_digits(n, *count)) return *past;
    return round_of(n, d);
}

py::object round_digits(py::handle n, py::handle d) { return d.is_none() ? round_of(n, d) : round_number(n, whole(d, "ROUND")); }

// NumPy's rounding of a column to digits that 10 ** digits as a double
// cannot carry (NumPy would scale by it, after a loop as long as the
// digits): past the ends a float keeps its value or becomes 0 (an infinity
// or NaN stays), an integer becomes 0, an object array is rounded value by
// value; a float that the scaling makes a whole number keeps its value.
// pandas leaves an object column as it is.
std::optional<py::object> round_column_past_digits(const py::object& lib, py::handle col, long long d) {
    const char kind = dtype_kind(col);
    const bool inside = d >= -float_digits && d <= float_digits;
    if (kind == 'i' || kind == 'u') {
        if (d >= -float_digits) return std::nullopt;
        return own(PyNumber_Multiply(col.ptr(), num(0).ptr()));
    }
    if (kind == 'O') {
        if (inside || is_series(col)) return std::nullopt;
        const py::object digits = py::int_(d);
        return map_elements(col, [&](py::handle v) { return round_number(v, digits); }, "object");
    }
    if (kind != 'f') {
        return std::nullopt;
    }
    if (d >= -float_digits && d <= 15) return std::nullopt;
    const py::object v = values_of(lib, col);
    if (d > float_digits) return like(col, v.attr("copy")());
    if (d < -float_digits) return like(col, lib.attr("where")(lib.attr("isfinite")(v), lib.attr("copysign")(0.0, v), v));
    const py::object big = lib.attr("greater_equal")(lib.attr("absolute")(v), py::float_(whole_from(d)));
    const py::object rounded = lib.attr("round")(lib.attr("where")(big, 0.0, v), d);
    return like(col, lib.attr("where")(big, v, rounded));
}

// The column form takes a digit count held as a float as well.
py::object round_fast(Args& a) {
    const py::object d = py::hasattr(a[3], "dtype") ? py::reinterpret_borrow<py::object>(a[3]) : whole(a[3], "ROUND");
    const py::object lib = array_lib(a[2]);
    if (const auto count = digit_count(d)) {
        auto past = py::hasattr(a[2], "dtype") ? round_column_past_digits(lib, a[2], *count) : round_past_digits(a[2], *count);
        if (past) return *past;
        // Anything else keeps the library's answer or error, without its loop over the digits.
        if (*count < -float_digits || *count > float_digits)
            return lib.attr("round")(a[2], *count < 0 ? -float_digits : float_digits);
    }
    return lib.attr("round")(a[2], d);
}

const BinaryRule param_rules[] = {
    {"power", power_of, "power"},
    {"mod", [](py::handle n, py::handle d) { return own(PyNumber_Remainder(n.ptr(), d.ptr())); }, "mod"},
    {"round", round_digits, "round"},
};

// ------------------------------------------------------------ two columns

py::object heaviside_of(py::handle n1, py::handle n2) {
    const py::object zero = num(0);
    auto cmp = [&](int op) {
        const int r = PyObject_RichCompareBool(n1.ptr(), zero.ptr(), op);
        if (r < 0) throw py::error_already_set();
        return r != 0;
    };
    if (cmp(Py_LT)) return zero;
    if (cmp(Py_EQ)) return py::reinterpret_borrow<py::object>(n2);
    return num(cmp(Py_GT) ? 1 : 0);
}

template <PyObject* (*Op)(PyObject*, PyObject*)>
py::object number_op(py::handle a, py::handle b) {
    return own(Op(a.ptr(), b.ptr()));
}

// A text or a list times a count is the interpreter's repetition: refused
// past the longest text, as REPT is, before it is built.
template <const char* Formula>
PyObject* bounded_multiply(PyObject* a, PyObject* b) {
    for (const auto& [items, count] : {std::pair{a, b}, std::pair{b, a}}) {
        if (!(PyUnicode_Check(items) || PyBytes_Check(items) || PyList_Check(items) || PyTuple_Check(items)) ||
            !PyIndex_Check(count))
            continue;
        const Py_ssize_t length = PyObject_Length(items);
        if (length < 0) return nullptr;
        const py::object copies = own(PyNumber_Index(count));
        if (length > 0 && compare(copies, py::int_(longest_text / length), Py_GT)) too_long(Formula);
    }
    return PyNumber_Multiply(a, b);
}

constexpr char multiply_formula[] = "MULTIPLY";
constexpr char product_formula[] = "PRODUCT";
constexpr char nanprod_formula[] = "NANPROD";

template <const char* Name>
py::object math_pair(py::handle a, py::handle b) {
    return math_attr(Name)(a, b);
}

// GCD and LCM of whole numbers held as floats too; a missing number (NaN)
// gives NaN, as in the column forms.
template <const char* Name, const char* Formula>
py::object whole_pair(py::handle a, py::handle b) {
    for (py::handle v : {a, b})
        if (PyFloat_Check(v.ptr()) && std::isnan(PyFloat_AS_DOUBLE(v.ptr()))) return py::reinterpret_borrow<py::object>(v);
    return math_attr(Name)(whole(a, Formula), whole(b, Formula));
}

// Their column forms: float columns of whole numbers are read as ints, and a
// row with a missing value gives NaN.
py::object whole_pair_fast(Args& a, const char* ufunc, const char* formula) {
    const py::object lib = array_lib(a[2], a[3]);
    const char k1 = dtype_kind(a[2]), k2 = dtype_kind(a[3]);
    if (k1 != 'f' && k2 != 'f') return lib.attr(ufunc)(a[2], a[3], "dtype"_a = "int");
    py::object missing = py::bool_(false);
    std::array<py::object, 2> ints;
    for (std::size_t i = 0; i < 2; ++i) {
        const py::object v = lib.attr("asarray")(a[2 + i]);
        if (dtype_kind(v) != 'f') {
            ints[i] = v;
            continue;
        }
        const py::object nan = lib.attr("isnan")(v);
        const py::object filled = lib.attr("where")(nan, 0.0, v);
        if (!truth(lib.attr("all")(lib.attr("equal")(filled, lib.attr("trunc")(filled)))))
            hlv::raise(PyExc_ValueError, std::string(formula) + " needs whole numbers");
        missing = lib.attr("logical_or")(missing, nan);
        ints[i] = filled.attr("astype")("int64");
    }
    py::object result = lib.attr(ufunc)(ints[0], ints[1], "dtype"_a = "int");
    if (truth(lib.attr("any")(missing))) result = lib.attr("where")(missing, lib.attr("nan"), result);
    return like(is_series(a[2]) ? a[2] : a[3], result);
}

constexpr char gcd_name[] = "gcd";
constexpr char gcd_formula[] = "GCD";
constexpr char lcm_name[] = "lcm";
constexpr char lcm_formula[] = "LCM";
constexpr char hypot_name[] = "hypot";

struct TwoColumnRule {
    const char* name;
    py::object (*row)(py::handle, py::handle);
    const char* ufunc;
    const char* dtype;
};

const TwoColumnRule two_column_rules[] = {
    {"subtract", number_op<PyNumber_Subtract>, "subtract", "float"},
    {"multiply", number_op<bounded_multiply<multiply_formula>>, "multiply", "float"},
    {"divide", number_op<PyNumber_TrueDivide>, "divide", "float"},
    {"add", number_op<PyNumber_Add>, "add", "float"},
    {"remainder", number_op<PyNumber_Remainder>, "remainder", "float"},
    {"gcd", whole_pair<gcd_name, gcd_formula>, "gcd", "int"},
    {"lcm", whole_pair<lcm_name, lcm_formula>, "lcm", "int"},
    {"hypot", math_pair<hypot_name>, "hypot", "float"},
    {"heaviside", heaviside_of, "heaviside", "float"},
};

// ------------------------------------------------------------ logarithms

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

// ------------------------------------------------------------ rounding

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
    // A missing number stays missing, as in the column form; an infinity
    // keeps math.trunc's error; a number that the scaling makes a whole
    // number has nothing to cut.
    if (std::isnan(product)) return own(PyFloat_FromDouble(product));
    if (!std::isfinite(*x)) return trunc_of(py::float_(product));
    if (keeps || (f >= 1.0 && std::fabs(product) >= whole_double)) return own(PyFloat_FromDouble(*x));
    if (std::nearbyint(product) / f == *x) return own(PyFloat_FromDouble(*x));
    return own(PyFloat_FromDouble(std::trunc(product) / f));
}

py::object truncate_fast(Args& a) {
    const py::object lib = array_lib(a[2]);
    bool keeps = false;
    const py::object factor = truncation_factor(a[3], keeps);
    const py::object n = values_of(lib, a[2]);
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

// The integer part of a float or a float column; anything else as it is.
py::object integer_part(py::handle n) {
    if (PyFloat_Check(n.ptr())) return own(PyFloat_FromDouble(std::trunc(PyFloat_AS_DOUBLE(n.ptr()))));
    if (py::hasattr(n, "dtype") && dtype_kind(n) == 'f') return array_lib(n).attr("trunc")(n);
    return py::reinterpret_borrow<py::object>(n);
}

// QUOTIENT: the whole part of the division, toward zero.  The floored
// quotient is one below it where the division is negative and leaves a rest.
py::object quotient_of(py::handle n, py::handle d) {
    py::object q = own(PyNumber_FloorDivide(n.ptr(), d.ptr()));
    const py::object r = own(PyNumber_Remainder(n.ptr(), d.ptr()));
    if (truth(r) && less_than_zero(q)) q = own(PyNumber_Add(q.ptr(), num(1).ptr()));
    return q;
}

py::object int_fast(Args& a, bool to_int) {
    const py::object lib = array_lib(a[2]);
    py::object arr = as_array(lib, a[2]);
    if (!to_int) return lib.attr("floor")(arr);
    const py::object float_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyFloat_Type));
    const py::object int_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyLong_Type));
    return lib.attr("trunc")(arr.attr("astype")(float_type)).attr("astype")(int_type);
}

// ------------------------------------------------------------ aggregates

// Folds the values with `op`, starting from `start`; with `nan_unit` set, a
// value for which math.isnan holds counts as that unit.
py::object fold(const py::tuple& values, long start, PyObject* (*op)(PyObject*, PyObject*),
                std::optional<long> nan_unit) {
    py::object acc = num(start);
    for (py::handle v : values) {
        py::object term = py::reinterpret_borrow<py::object>(v);
        if (nan_unit) {
            const bool is_nan = PyFloat_CheckExact(v.ptr()) ? std::isnan(PyFloat_AS_DOUBLE(v.ptr()))
                                                            : math_attr("isnan")(v).cast<bool>();
            if (is_nan) term = num(*nan_unit);
        }
        acc = own(op(acc.ptr(), term.ptr()));
    }
    return acc;
}

py::object sumsq(const py::tuple& values) {
    py::object acc = num(0);
    for (py::handle v : values) {
        const py::object square = own(PyNumber_Power(v.ptr(), num(2).ptr(), Py_None));
        acc = own(PyNumber_InPlaceAdd(acc.ptr(), square.ptr()));
    }
    return acc;
}

// (n1 + ... + nk)! / (n1! ... nk!) as the product of the binomials
// C(n1 + ... + ni, ni), in floating point.  C(N, m) >= 2 ** m for the
// smaller part m, so a binomial past the float range is known before it is
// computed, and the factorials of huge counts are never built.
py::object multinomial(const VarArgs& values) {
    const py::object comb = math_attr("comb");
    py::object total = num(0), product = num(1);
    values.each(0, values.size(), [&](py::handle value) {
        const py::object v = own(PyNumber_Index(whole(value, "MULTINOMIAL").ptr()));
        if (negative(v)) negative_factorial();
        total = own(PyNumber_Add(total.ptr(), v.ptr()));
        const py::object rest = own(PyNumber_Subtract(total.ptr(), v.ptr()));
        const py::object smaller = compare(v, rest, Py_LT) ? v : rest;
        if (compare(smaller, py::int_(float_range_bits), Py_GT)) too_large("MULTINOMIAL");
        product = own(PyNumber_Multiply(product.ptr(), comb(total, smaller).ptr()));
        if (bit_length(product) > float_range_bits) too_large("MULTINOMIAL");
    });
    return as_float(product, "MULTINOMIAL");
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

// The column form of a list aggregate: every argument made a float column of
// the frame's length, then one NumPy reduction across them, row by row.
py::object reduce_columns(Args& a, const char* reduction) {
    const py::object t2 = tableops();
    const py::object pdx = t2.attr("get_pdx")(a[0]);
    const py::object get_column = t2.attr("get_column");
    py::list columns;
    for (py::handle v : py::reinterpret_borrow<py::tuple>(a[2])) columns.append(get_column(pdx, a[1], "float", v));
    return module("numpy").attr(reduction)(columns, "axis"_a = 0, "dtype"_a = "float");
}

// ------------------------------------------------------------ conversions

// N: a truth value, then a number, then a spreadsheet day number of a
// "%Y-%m-%d %H:%M:%S" text, else None.
py::object n_of(py::handle x) {
    if (x.ptr() == Py_True) return num(1);
    if (x.ptr() == Py_False) return num(0);
    try {
        const py::object f = own(PyNumber_Float(x.ptr()));
        const py::object i = own(PyNumber_Long(f.ptr()));
        const int same = PyObject_RichCompareBool(i.ptr(), f.ptr(), Py_EQ);
        if (same < 0) throw py::error_already_set();
        return same ? i : f;
    } catch (py::error_already_set&) {
    }
    try {
        const py::object datetime = module("halvoracore.tableops2").attr("datetime");
        const py::object when = with_builtins(datetime.attr("strptime"), x, py::str("%Y-%m-%d %H:%M:%S"));
        const py::object delta = own(PyNumber_Subtract(when.ptr(), datetime(1900, 1, 1).ptr()));
        return own(PyNumber_Add(delta.attr("days").ptr(), num(2).ptr()));
    } catch (py::error_already_set&) {
    }
    return py::none();
}

// The column form applies the same test to every element, natively.
py::object isnumber_fast(Args& a) {
    if (!py::hasattr(a[2], "dtype")) return isnumber_of(a[2]);
    return map_elements(a[2], [](py::handle v) { return isnumber_of(v); }, "bool");
}

py::object float_fast(Args& a) {
    const py::object lib = array_lib(a[2]);
    return as_array(lib, a[2]).attr("astype")(
        py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyFloat_Type)));
}

// ------------------------------------------------------------ bases, random

py::object base_of(Args& a) {
    if (!a[2].is_none()) hlv::raise(PyExc_NotImplementedError, "min_length is not supported");
    auto radix_is = [&](long r) {
        const int eq = PyObject_RichCompareBool(a[1].ptr(), num(r).ptr(), Py_EQ);
        if (eq < 0) throw py::error_already_set();
        return eq != 0;
    };
    const int radix = radix_is(2) ? 2 : radix_is(16) ? 16 : 0;
    if (!radix) hlv::raise(PyExc_NotImplementedError, "Only binary and hex (2 and 16) radix is supported");
    const py::object i = own(PyNumber_Long(a[0].ptr()));
    const py::object text = own(PyNumber_ToBase(i.ptr(), radix));
    if (radix == 2) return text.attr("replace")("0b", "");
    return text.attr("replace")("0x", "").attr("upper")();
}

// random.uniform(low, high) on the shared generator, in its own order:
// low + (high - low) * random().
py::object uniform(py::handle low, py::handle high) {
    const py::object span = own(PyNumber_Subtract(high.ptr(), low.ptr()));
    const py::object draw = module("random").attr("random")();
    const py::object scaled = own(PyNumber_Multiply(span.ptr(), draw.ptr()));
    return own(PyNumber_Add(low.ptr(), scaled.ptr()));
}

}  // namespace

void add_math_bodies(Bodies& b) {
    for (const MathFn& m : math_fns) {
        const std::string name = std::string("hlv_") + m.name;
        b[name] = [&m](Args& a) { return apply_math(m, a[0]); };
        b[name + "_fast"] = [&m](Args& a) { return lib_call(m.ufunc, a[2]); };
    }
    b["hlv_cot"] = [](Args& a) {
        return own(PyNumber_TrueDivide(num(1).ptr(), apply_math(math_fn("tan"), a[0]).ptr()));
    };
    b["hlv_cot_fast"] = [](Args& a) { return own(PyNumber_TrueDivide(num(1).ptr(), lib_call("tan", a[2]).ptr())); };
    b["hlv_acot"] = [](Args& a) {
        const py::object half_pi = own(PyNumber_TrueDivide(math_attr("pi").ptr(), num(2).ptr()));
        return own(PyNumber_Subtract(half_pi.ptr(), apply_math(math_fn("atan"), a[0]).ptr()));
    };
    b["hlv_acot_fast"] = [](Args& a) {
        const py::object lib = array_lib(a[2]);
        const py::object half_pi = own(PyNumber_TrueDivide(lib.attr("pi").ptr(), num(2).ptr()));
        return own(PyNumber_Subtract(half_pi.ptr(), lib.attr("arctan")(a[2]).ptr()));
    };

    for (const UnaryRule& r : unary_rules) {
        const std::string name = std::string("hlv_") + r.name;
        b[name] = [&r](Args& a) { return r.row(a[0]); };
        b[name + "_fast"] = [&r](Args& a) { return lib_call(r.ufunc, a[2]); };
    }
    for (const BinaryRule& r : param_rules) {
        const std::string name = std::string("hlv_") + r.name;
        b[name] = [&r](Args& a) { return r.row(a[0], a[1]); };
        b[name + "_fast"] = [&r](Args& a) { return array_lib(a[2]).attr(r.ufunc)(a[2], a[3]); };
    }
    for (const TwoColumnRule& r : two_column_rules) {
        const std::string name = std::string("hlv_") + r.name;
        b[name] = [&r](Args& a) { return r.row(a[0], a[1]); };
        b[name + "_fast"] = [&r](Args& a) {
            return array_lib(a[2], a[3]).attr(r.ufunc)(a[2], a[3], "dtype"_a = r.dtype);
        };
    }
    b["hlv_gcd_fast"] = [](Args& a) { return whole_pair_fast(a, gcd_name, gcd_formula); };
    b["hlv_lcm_fast"] = [](Args& a) { return whole_pair_fast(a, lcm_name, lcm_formula); };
    b["hlv_power_fast"] = power_fast;
    b["hlv_round_fast"] = round_fast;

    b["hlv_fact"] = [](Args& a) { return fact_of(a[0]); };
    b["hlv_log"] = [](Args& a) { return log_of(a[0], a[1]); };
    b["hlv_log_fast"] = log_fast;
    b["hlv_sqrtpi"] = [](Args& a) { return sqrtpi_of(a[0]); };
    b["hlv_sqrtpi_fast"] = [](Args& a) {
        const py::object lib = array_lib(a[2]);
        return lib.attr("sqrt")(own(PyNumber_Multiply(a[2].ptr(), lib.attr("pi").ptr())));
    };

    // INT rounds down, INT2 cuts toward zero as Python's int does.
    b["hlv_int"] = [](Args& a) {
        if (PyFloat_Check(a[0].ptr())) return own(PyNumber_Long(floor_of(a[0]).ptr()));
        return own(PyNumber_Long(a[0].ptr()));
    };
    b["hlv_int2"] = [](Args& a) { return own(PyNumber_Long(a[0].ptr())); };
    b["hlv_int_fast"] = [](Args& a) { return int_fast(a, false); };
    b["hlv_int2_fast"] = [](Args& a) { return int_fast(a, true); };
    b["hlv_trunc"] = [](Args& a) { return truncate(a[0], a[1]); };
    b["hlv_trunc_fast"] = truncate_fast;
    b["hlv_ceiling"] = [](Args& a) { return quantize(a[0], a[1], "ROUND_CEILING"); };
    b["hlv_floor"] = [](Args& a) { return quantize(a[0], a[1], "ROUND_FLOOR"); };
    b["hlv_quotient"] = [](Args& a) { return quotient_of(a[0], a[1]); };
    b["hlv_quotient_fast"] = [](Args& a) {
        const py::object lib = array_lib(a[2]);
        const py::object parts = lib.attr("divmod")(values_of(lib, a[2]), values_of(lib, a[3]));
        const py::object q = parts[py::int_(0)], r = parts[py::int_(1)];
        const py::object up = lib.attr("logical_and")(lib.attr("not_equal")(r, 0), lib.attr("less")(q, 0));
        const py::object toward_zero = own(PyNumber_Add(q.ptr(), up.ptr()));
        return like(is_series(a[2]) ? a[2] : a[3], toward_zero);
    };

    b["hlv_sum"] = [](Args& a) { return fold(a[0], 0, PyNumber_InPlaceAdd, std::nullopt); };
    b["hlv_nansum"] = [](Args& a) { return fold(a[0], 0, PyNumber_InPlaceAdd, 0); };
    b["hlv_product"] = [](Args& a) { return fold(a[0], 1, bounded_multiply<product_formula>, std::nullopt); };
    b["hlv_nanprod"] = [](Args& a) { return fold(a[0], 1, bounded_multiply<nanprod_formula>, 1); };
    b["hlv_sum_fast"] = [](Args& a) { return reduce_columns(a, "sum"); };
    b["hlv_nansum_fast"] = [](Args& a) { return reduce_columns(a, "nansum"); };
    b["hlv_product_fast"] = [](Args& a) { return reduce_columns(a, "prod"); };
    b["hlv_nanprod_fast"] = [](Args& a) { return reduce_columns(a, "nanprod"); };
    b["hlv_sumsq"] = [](Args& a) { return sumsq(a[0]); };
    b["hlv_median"] = [](Args& a) { return module("statistics").attr("median")(py::list(a[0])); };
    b["hlv_multinomial"] = [](Args& a) { return multinomial(VarArgs(a[0])); };

    // ISEVEN and ISODD test the integer part: 2.5 is even.
    const auto parity = [](int op) {
        return [op](py::handle n) {
            const py::object whole_part = integer_part(n);
            const py::object rest = own(PyNumber_Remainder(whole_part.ptr(), num(2).ptr()));
            return own(PyObject_RichCompare(rest.ptr(), num(0).ptr(), op));
        };
    };
    b["hlv_iseven"] = [even = parity(Py_EQ)](Args& a) { return even(a[0]); };
    b["hlv_iseven_fast"] = [even = parity(Py_EQ)](Args& a) { return even(a[2]); };
    b["hlv_isodd"] = [odd = parity(Py_NE)](Args& a) { return odd(a[0]); };
    b["hlv_isodd_fast"] = [odd = parity(Py_NE)](Args& a) { return odd(a[2]); };
    for (const char* name : {"hlv_value", "hlv_float"}) b[name] = [](Args& a) { return own(PyNumber_Float(a[0].ptr())); };
    b["hlv_value_fast"] = float_fast;
    b["hlv_float_fast"] = float_fast;
    b["hlv_isnumber"] = [](Args& a) { return isnumber_of(a[0]); };
    b["hlv_isnumber_fast"] = isnumber_fast;
    b["hlv_n"] = [](Args& a) { return n_of(a[0]); };
    b["hlv_replace_empty_num"] = [](Args& a) { return a[0].is_none() ? a[1] : a[0]; };
    b["hlv_replace_empty_num_fast"] = [](Args& a) {
        return array_lib(a[2]).attr("nan_to_num")(a[2], true, a[3]);
    };

    b["hlv_pi"] = [](Args&) { return math_attr("pi"); };
    b["hlv_pi_fast"] = [](Args&) { return module("numpy").attr("pi"); };
    b["hlv_base"] = base_of;
    b["hlv_decimal"] = [](Args& a) {
        return own(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PyLong_Type), a[0].ptr(), a[1].ptr(),
                                                nullptr));
    };
    b["hlv_rand"] = [](Args&) { return uniform(num(0), num(1)); };
    // RANDBETWEEN: a whole number between the bounds, both included, in
    // whichever order they come.
    b["hlv_randbetween"] = [](Args& a) {
        const int reversed = PyObject_RichCompareBool(a[0].ptr(), a[1].ptr(), Py_GT);
        if (reversed < 0) throw py::error_already_set();
        const py::object low = ceil_of(a[reversed ? 1 : 0]), high = floor_of(a[reversed ? 0 : 1]);
        const int empty = PyObject_RichCompareBool(low.ptr(), high.ptr(), Py_GT);
        if (empty < 0) throw py::error_already_set();
        if (empty)
            hlv::raise(PyExc_ValueError, "RANDBETWEEN: no whole number lies between " + py::str(a[0]).cast<std::string>() +
                                             " and " + py::str(a[1]).cast<std::string>());
        return module("random").attr("randint")(low, high);
    };
    b["hlv_create_indices"] = [](Args&) { return num(0); };
    b["hlv_create_indices_fast"] = [](Args& a) {
        return py::object(module("numpy").attr("indices")(py::make_tuple(a[1], 1))[py::int_(0)]);
    };
}

}  // namespace hlv::tableops2
