// `**` of integers in formulas: exact, as every integer result of a formula
// is, but bounded: a power past the float range is an infinity, so no
// formula builds a huge integer (9 ** 9 ** 9 is decided at once).
#pragma once
#include "common/pch.hpp"

namespace hlv::tableops {

namespace py = pybind11;

// `a ** b` for Python ints with b >= 0.
py::object exact_power(py::handle a, py::handle b);

}  // namespace hlv::tableops
