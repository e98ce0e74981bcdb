// What the numeric body families share.
//
// Row-wise forms work on one row's values.  Exact floats and ints take a
// native path that repeats the math module's own checks (so results and error
// texts are the same); anything else goes to the Python operation itself.
// Column-wise forms hand whole columns to one NumPy/CuPy call; they never
// loop over rows.
#pragma once
#include "tableops2/bodies.hpp"
#include "tableops2/formula_arrays.hpp"
#include "tableops2/logic_truth.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace hlv::tableops2 {

py::object math_attr(const char* name);

// The array of a pandas column, computed on without pandas' per-operation
// cost; `like` puts the index back.  Anything else as it is.
py::object values_of(const py::object& lib, py::handle x);

py::object num(long v);

bool less_than_zero(py::handle x);

// The double of a float, or of an int (a truth value too) that fits one;
// nullopt sends the caller to the Python operation.
std::optional<double> native_double(py::handle n);

// A function of one double.  A float (or an int a float holds) is computed
// by NumPy's own loop of the function, as the column form computes it, so
// both give the same bits on every machine, NaN outside the domain and an
// infinity at a pole or past the float range included.
struct MathFn {
    const char* name;      // formula name, lower case
    double (*f)(double);   // the C library's, where NumPy has no loop
    const char* py_name;   // the math module's function, for other numbers
    const char* ufunc;     // the array library's function
};

py::object apply_math(const MathFn& m, py::handle n);

// A column of narrower floats in double precision, as the row form computes
// each of its values; anything else as it is.
py::object widened(py::handle col);

// `fn` of the array library over the column (widened).
py::object lib_call(const char* fn, py::handle col);

// The entry of a table for a formula name.
template <std::size_t N>
const MathFn& math_fn(const MathFn (&fns)[N], std::string_view name) {
    for (const MathFn& m : fns)
        if (name == m.name) return m;
    throw std::logic_error("no math function " + std::string(name));
}

// Each function's row form on the native path and its column form, one
// call of the array library.
template <std::size_t N>
void add_math_fns(Bodies& b, const MathFn (&fns)[N]) {
    for (const MathFn& m : fns) {
        const std::string name = std::string("hlv_") + m.name;
        b[name] = [&m](Args& a) { return apply_math(m, a[0]); };
        b[name + "_fast"] = [&m](Args& a) { return lib_call(m.ufunc, a[2]); };
    }
}

// `n ** 2`; a float squared past the float range is an infinity, as in the
// column forms.
py::object square_of(py::handle n);

// The remainder of the interpreter's floored division (the sign of the
// divisor); a division by zero has no remainder: NaN.
py::object remainder_of(py::handle n, py::handle d);

// The greatest/least integer of a float, as math.floor/ceil give it; an
// infinity or NaN stays itself, as in the column forms.
py::object floor_of(py::handle n);
py::object ceil_of(py::handle n);
py::object trunc_of(py::handle n);

// The scalar and the column form of one-argument functions whose column form
// is a single call of the array library.
struct UnaryRule {
    const char* name;
    py::object (*row)(py::handle);
    const char* ufunc;
};

template <std::size_t N>
void add_unary_rules(Bodies& b, const UnaryRule (&rules)[N]) {
    for (const UnaryRule& r : rules) {
        const std::string name = std::string("hlv_") + r.name;
        b[name] = [&r](Args& a) { return r.row(a[0]); };
        b[name + "_fast"] = [&r](Args& a) { return lib_call(r.ufunc, a[2]); };
    }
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

}  // namespace hlv::tableops2
