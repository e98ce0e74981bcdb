// `*` in formulas, bounded: a text repeated by a count may not pass the
// longest text of a spreadsheet, judged from the lengths before it is built.
#pragma once
#include "common/pch.hpp"

namespace hlv::tableops {

namespace py = pybind11;

// The longest text a formula may build by repetition.
constexpr Py_ssize_t longest_repeated_text = 32767;

// `a * b` as the interpreter computes it, except that texts (a text, or a
// column or array holding texts) times counts (an integer, or integers) are
// refused with ValueError when a result would pass the longest text.
py::object bounded_product(py::handle a, py::handle b);

}  // namespace hlv::tableops
