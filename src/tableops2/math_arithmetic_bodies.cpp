// Bodies of the two-column arithmetic: SUBTRACT, MULTIPLY, DIVIDE, GCD, LCM,
// ADD, REMAINDER, HYPOT and HEAVISIDE.
#include "tableops2/math_exact.hpp"
#include "tableops2/math_support.hpp"

namespace hlv::tableops2 {

namespace {

using namespace pybind11::literals;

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

// A date and a number: whether the number counts days or nanoseconds is
// a guess either way, so the sum is refused and the function that counts
// days named.
template <PyObject* (*Op)(PyObject*, PyObject*), const char* Formula>
py::object date_free_op(py::handle a, py::handle b) {
    const auto number = [](py::handle x) { return PyLong_Check(x.ptr()) || PyFloat_Check(x.ptr()); };
    if ((number(a) && is_date(b)) || (is_date(a) && number(b)))
        hlv::raise(PyExc_TypeError, std::string(Formula) + " of a date and a number: to move a date by days, use EDATE_D");
    return number_op<Op>(a, b);
}

constexpr char add_formula[] = "ADD";
constexpr char subtract_formula[] = "SUBTRACT";

constexpr char multiply_formula[] = "MULTIPLY";

// A division by zero is the float reading's: a signed infinity, NaN for 0 / 0.
py::object divide_of(py::handle a, py::handle b) {
    PyObject* q = PyNumber_TrueDivide(a.ptr(), b.ptr());
    if (q) return own(q);
    py::error_already_set refused;
    const auto x = native_double(a), y = native_double(b);
    if (!x || !y || !refused.matches(PyExc_ZeroDivisionError)) throw refused;
    return own(PyFloat_FromDouble(*x / *y));
}

template <const char* Name>
py::object math_pair(py::handle a, py::handle b) {
    return math_attr(Name)(a, b);
}

constexpr char gcd_name[] = "gcd";
constexpr char gcd_formula[] = "GCD";
constexpr char lcm_name[] = "lcm";
constexpr char lcm_formula[] = "LCM";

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
template <const char* Name, const char* Formula>
py::object whole_pair_fast(Args& a, IntOp op) {
    constexpr RowFn row = whole_pair<Name, Formula>;
    const py::object lib = array_lib(a[2], a[3]);
    const char k1 = dtype_kind(a[2]), k2 = dtype_kind(a[3]);
    if (k1 != 'f' && k2 != 'f') {
        if (auto exact = exact_pair(op, row, a[2], a[3])) return *exact;
        return lib.attr(Name)(a[2], a[3], "dtype"_a = "int");
    }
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
            hlv::raise(PyExc_ValueError, std::string(Formula) + " needs whole numbers");
        // Whole numbers past int64: the row form's exact ints.
        if (truth(lib.attr("any")(lib.attr("greater_equal")(lib.attr("absolute")(filled), 9223372036854775808.0))))
            return by_elements(row, a[2], a[3]);
        missing = lib.attr("logical_or")(missing, nan);
        ints[i] = filled.attr("astype")("int64");
    }
    const auto exact = exact_pair(op, row, ints[0], ints[1]);
    py::object result = exact ? *exact : lib.attr(Name)(ints[0], ints[1], "dtype"_a = "int");
    if (truth(lib.attr("any")(missing))) result = lib.attr("where")(missing, lib.attr("nan"), result);
    return like(is_series(a[2]) ? a[2] : a[3], result);
}

constexpr char hypot_name[] = "hypot";

struct TwoColumnRule {
    const char* name;
    RowFn row;
    const char* ufunc;
    const char* dtype;
    std::optional<IntOp> exact;  // integers: exact, as the row form computes them
    bool exact_ints;             // integers that a float cannot hold exactly: the row form's answers
};

const TwoColumnRule two_column_rules[] = {
    {"subtract", date_free_op<PyNumber_Subtract, subtract_formula>, "subtract", "float", IntOp::subtract, false},
    {"multiply", number_op<bounded_multiply<multiply_formula>>, "multiply", "float", IntOp::multiply, false},
    // The correctly rounded quotient of the ints, not that of two rounded floats.
    {"divide", divide_of, "divide", "float", std::nullopt, true},
    {"add", date_free_op<PyNumber_Add, add_formula>, "add", "float", IntOp::add, false},
    {"remainder", remainder_of, "remainder", "float", IntOp::remainder, false},
    {"hypot", math_pair<hypot_name>, "hypot", "float", std::nullopt, false},
    // The value at zero, as it is.
    {"heaviside", heaviside_of, "heaviside", "float", std::nullopt, true},
};

bool inexact_in_float(py::handle x) {
    if (!integral(x) || !py::hasattr(x, "dtype")) return false;
    const py::object numpy = module("numpy");
    const py::object v = numpy.attr("asarray")(x);
    const py::object limit = py::int_(std::int64_t(1) << 53);
    return truth(numpy.attr("any")(numpy.attr("logical_or")(numpy.attr("greater")(v, limit),
                                                             numpy.attr("less")(v, own(PyNumber_Negative(limit.ptr()))))));
}

}  // namespace

void add_arithmetic_bodies(Bodies& b) {
    for (const TwoColumnRule& r : two_column_rules) {
        const std::string name = std::string("hlv_") + r.name;
        b[name] = [&r](Args& a) { return r.row(a[0], a[1]); };
        b[name + "_fast"] = [&r](Args& a) {
            if (r.exact)
                if (auto exact = exact_pair(*r.exact, r.row, a[2], a[3])) return *exact;
            if (r.exact_ints && (inexact_in_float(a[2]) || inexact_in_float(a[3]))) return by_elements(r.row, a[2], a[3]);
            return array_lib(a[2], a[3]).attr(r.ufunc)(a[2], a[3], "dtype"_a = r.dtype);
        };
    }
    b["hlv_gcd"] = [](Args& a) { return whole_pair<gcd_name, gcd_formula>(a[0], a[1]); };
    b["hlv_lcm"] = [](Args& a) { return whole_pair<lcm_name, lcm_formula>(a[0], a[1]); };
    b["hlv_gcd_fast"] = [](Args& a) { return whole_pair_fast<gcd_name, gcd_formula>(a, IntOp::gcd); };
    b["hlv_lcm_fast"] = [](Args& a) { return whole_pair_fast<lcm_name, lcm_formula>(a, IntOp::lcm); };
}

}  // namespace hlv::tableops2
