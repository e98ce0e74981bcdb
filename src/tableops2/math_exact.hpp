// Integer columns without wrapping.
//
// NumPy's int64 arithmetic wraps where a result leaves 64 bits, and gives 0
// for an integer division by zero.  The row forms compute with the
// interpreter's exact ints.  So a column form over integers computes here,
// over the int64 buffers, and knows where an answer does not fit: then the
// whole column takes the row form, element by element (exact ints, an object
// column).  A division by zero has no answer: a gap there, as the row form
// gives it, beside whole numbers that stay whole (common/whole_numbers.hpp).
#pragma once
#include "tableops2/exact_kernels.hpp"
#include "tableops2/formula_arrays.hpp"

#include <optional>

namespace hlv::tableops2 {

using RowFn = py::object (*)(py::handle, py::handle);
using RowFn1 = py::object (*)(py::handle);

// A NumPy array or a pandas column, whose values native code reads here (a
// GPU or lazy column is the array library's own).
bool local_array(py::handle x);

// Ints or truth values: such a column of them, or one of them.
bool integral(py::handle x);

// `op` of two integral arguments, a column when either is one; nothing when
// one of them is not integral.  `row` is the row form of the same function.
std::optional<py::object> exact_pair(IntOp op, RowFn row, py::handle a, py::handle b);
std::optional<py::object> exact_one(IntOp1 op, RowFn1 row, py::handle a);

// The sum (or product) of integral arguments row by row, as SUM (PRODUCT)
// gives it; nothing when one of them is not integral.
std::optional<py::object> exact_fold(bool product, const py::tuple& args, Py_ssize_t rows);

// The row form over the elements, NumPy broadcasting them, as a column that
// holds its answers: int64 or float64 where they fit it, else objects.
py::object by_elements(RowFn row, py::handle a, py::handle b);
py::object by_elements(RowFn1 row, py::handle a);

}  // namespace hlv::tableops2
