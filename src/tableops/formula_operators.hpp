// The operators of formulas: one reading of + - * / // % ** unary - ~ & | ^
// and the comparisons, for single values and for whole columns alike.
//
// The admitted formula calls `_hlv_ops.<method>(a, b)` for each operator, on
// every road: the column-wise evaluation hands it columns, the row form one
// row's values, and a constant formula single values.  The reading:
// - integers never wrap: where int64 cannot hold a result the values are the
//   exact Python ints (an object column); an integer power past the float
//   range is an infinity;
// - truth values count 1 and 0 in arithmetic (`&`, `|`, `^` and `~` of truth
//   values stay truth values);
// - x / 0 is an infinity or NaN, a floor quotient or remainder by zero NaN,
//   and past the float range a result is an infinity;
// - a missing operand (None, NaN, NaT, pd.NA) makes arithmetic missing and a
//   comparison False (not-equal True); ordering values of kinds with no order
//   is a TypeError naming the operator and both values.
// Whole NumPy columns of numbers run through the kernels of formula_arith.hpp;
// date-time columns keep pandas' own operators; any other column is read
// value by value, exactly as the row form reads it.
#pragma once
#include "common/pch.hpp"

#include <string>

namespace hlv::tableops {

namespace py = pybind11;

// The name the admitted formula reaches the operators by, and the object.
constexpr const char* operators_name = "_hlv_ops";
void add_operators(py::module_& m);
py::object operators_object();

// The operator method standing for an ast operator node's kind ("Add", "Lt",
// "USub", ...), or null where the interpreter's own operator stays.
const char* operator_method(const std::string& kind);

// `a <op> b` (or `<op> a` for a unary method, `b` ignored) by method name.
py::object apply_operator(const std::string& method, py::handle a, py::handle b);

}  // namespace hlv::tableops
