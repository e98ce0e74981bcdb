// `**` in formulas, bounded: a power of integers whose result does not fit
// 64 bits is computed in floating point, so no formula builds a huge integer.
#pragma once
#include "common/pch.hpp"

namespace hlv::tableops {

namespace py = pybind11;

// `a ** b` as the interpreter computes it, except for integers whose power
// would pass 64 bits (floats then, with the float power's own OverflowError)
// and for object-dtype columns, whose elements take the same rule.
py::object bounded_power(py::handle a, py::handle b);

// The name the admitted formula calls for `**`, and its function object,
// bound in the module so that pickled per-row functions find it by name.
constexpr const char* power_name = "_hlv_pow";
void add_power_function(py::module_& m);
py::object power_function();

}  // namespace hlv::tableops
