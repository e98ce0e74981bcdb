// Bodies of the trigonometric and hyperbolic functions, their inverses, and
// the conversions between radians and degrees.
#include "tableops2/math_support.hpp"

#include "common/ufunc_loop.hpp"

namespace hlv::tableops2 {

namespace {

// Stands in the table as the plain C function, since the C library has none for this. M_PI / 2
// gives 90.
double to_degrees(double x) { return x * (180.0 / M_PI); }
double to_radians(double x) { return x * (M_PI / 180.0); }

// The registered bodies keep references to these entries, so the table must have static storage.
// The spellings differ by library: formula arcsinh is asinh in the math module and arcsinh in
// NumPy.
const MathFn trig_fns[] = {
    {"acos", std::acos, "acos", "arccos"},
    {"asin", std::asin, "asin", "arcsin"},
    {"atan", std::atan, "atan", "arctan"},
    {"cos", std::cos, "cos", "cos"},
    {"sin", std::sin, "sin", "sin"},
    {"tan", std::tan, "tan", "tan"},
    {"sinh", std::sinh, "sinh", "sinh"},
    {"cosh", std::cosh, "cosh", "cosh"},
    {"tanh", std::tanh, "tanh", "tanh"},
    {"arcsinh", std::asinh, "asinh", "arcsinh"},
    {"arccosh", std::acosh, "acosh", "arccosh"},
    {"arctanh", std::atanh, "atanh", "arctanh"},
    {"degrees", to_degrees, "degrees", "degrees"},
    {"radians", to_radians, "radians", "radians"},
};

}  // namespace

void add_trig_bodies(Bodies& b) {
    add_math_fns(b, trig_fns);
    // COT(0) is the pole's infinity, as 1 / tan(0) is in the column form.
    b["hlv_cot"] = [](Args& a) {
        // Dividing C doubles gives an infinity at zero, negative for -0.0, where Python's division
        // would raise ZeroDivisionError.
        if (const auto x = native_double(a[0])) return own(PyFloat_FromDouble(1.0 / hlv::numpy_unary("tan", *x, std::tan)));
        return own(PyNumber_TrueDivide(num(1).ptr(), apply_math(math_fn(trig_fns, "tan"), a[0]).ptr()));
    };
    // The column is a[2], because the engine and the row count come first in a column form.
    b["hlv_cot_fast"] = [](Args& a) { return own(PyNumber_TrueDivide(num(1).ptr(), lib_call("tan", a[2]).ptr())); };
    b["hlv_acot"] = [](Args& a) {
        // Subtracting from half pi keeps the answer between 0 and pi and needs no division: 0
        // gives pi / 2, and -1 gives 3 pi / 4.
        const py::object half_pi = own(PyNumber_TrueDivide(math_attr("pi").ptr(), num(2).ptr()));
        return own(PyNumber_Subtract(half_pi.ptr(), apply_math(math_fn(trig_fns, "atan"), a[0]).ptr()));
    };
    b["hlv_acot_fast"] = [](Args& a) {
        const py::object lib = array_lib(a[2]);
        const py::object half_pi = own(PyNumber_TrueDivide(lib.attr("pi").ptr(), num(2).ptr()));
        // Widening first makes a float32 column compute in double precision, as the row form does.
        return own(PyNumber_Subtract(half_pi.ptr(), lib.attr("arctan")(widened(a[2])).ptr()));
    };
}

}  // namespace hlv::tableops2
