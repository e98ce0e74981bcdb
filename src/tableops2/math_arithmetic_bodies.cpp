// Bodies of the two-column arithmetic: SUBTRACT, MULTIPLY, DIVIDE, GCD, LCM,
// ADD, REMAINDER, HYPOT and HEAVISIDE.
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
    {"subtract", date_free_op<PyNumber_Subtract, subtract_formula>, "subtract", "float"},
    {"multiply", number_op<bounded_multiply<multiply_formula>>, "multiply", "float"},
    {"divide", number_op<PyNumber_TrueDivide>, "divide", "float"},
    {"add", date_free_op<PyNumber_Add, add_formula>, "add", "float"},
    {"remainder", number_op<PyNumber_Remainder>, "remainder", "float"},
    {"gcd", whole_pair<gcd_name, gcd_formula>, "gcd", "int"},
    {"lcm", whole_pair<lcm_name, lcm_formula>, "lcm", "int"},
    {"hypot", math_pair<hypot_name>, "hypot", "float"},
    {"heaviside", heaviside_of, "heaviside", "float"},
};

}  // namespace

void add_arithmetic_bodies(Bodies& b) {
    for (const TwoColumnRule& r : two_column_rules) {
        const std::string name = std::string("hlv_") + r.name;
        b[name] = [&r](Args& a) { return r.row(a[0], a[1]); };
        b[name + "_fast"] = [&r](Args& a) {
            return array_lib(a[2], a[3]).attr(r.ufunc)(a[2], a[3], "dtype"_a = r.dtype);
        };
    }
    b["hlv_gcd_fast"] = [](Args& a) { return whole_pair_fast(a, gcd_name, gcd_formula); };
    b["hlv_lcm_fast"] = [](Args& a) { return whole_pair_fast(a, lcm_name, lcm_formula); };
}

}  // namespace hlv::tableops2
