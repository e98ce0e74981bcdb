// The fused evaluator of column-wise formulas over NumPy-backed columns.
//
// An admitted column-wise expression made of column references, constants,
// arithmetic, comparisons, bitwise operators, IF, ROUND, the missing-value
// tests ISBLANK and ISNUMBER, IFNA with a number, and the functions whose
// column form is one NumPy ufunc (NOT among them) is run as one pass over the
// rows, in blocks, on several threads, with the GIL released.  The result is
// the one the interpreter's evaluation gives, dtype and bits alike; whatever
// the evaluator does not cover (other dtypes, text, dates, extension types,
// an integer result that int64 cannot hold, an integer division by zero, a
// function's float answer beside a whole number a float cannot hold) is left
// to that evaluation.
#pragma once
#include "common/pch.hpp"

#include <memory>

namespace hlv::tableops {

namespace py = pybind11;

class FusedFormula;

// The fused form of an admitted column-wise tree (its `body`), or null when
// the tree holds anything the evaluator does not cover.
std::shared_ptr<FusedFormula> fuse(py::handle body);

// The formula's values over the pandas frame `df` as a NumPy array, or None
// when the interpreter's evaluation must run instead.  `locals` are the
// evaluation's locals, for the parts of the formula without a column.
//
// The values may lie in the module's reusable result buffer, which `buffer`
// then holds: assigning a column copies the values, so the caller hands the
// buffer back with `keep_result_buffer` once they are assigned and dropped.
py::object run_fused(FusedFormula& formula, py::handle df, py::handle locals, py::object& buffer);
void keep_result_buffer(py::object buffer);

// `_fused_threads(rows)`: the threads the evaluator uses for a frame of that
// length; `_fused_result_buffer`: the reusable result buffer, None when there
// is none or it is in use.
void add_fused_names(py::module_& m);

}  // namespace hlv::tableops
