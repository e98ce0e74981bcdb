// The per-row form on pandas frames, without a Series per row.
#pragma once
#include "common/pch.hpp"

namespace hlv::tableops {

namespace py = pybind11;

// What `df.apply(row_function, axis=1)` gives, for a function that only
// indexes its row by the texts in `row_keys`.  Each row is a small map of
// those columns alone, each value as the column's `tolist` gives it once it
// is read as NumPy holds it (Python numbers and texts, NaN or None for a gap,
// time stamps in the column's own unit), so that a row reads what a column
// form reads; frames where that map cannot stand for the
// row (duplicate names, no rows, list-like results) go through apply itself.
py::object apply_rows(py::handle df, py::handle row_function, const std::vector<py::object>& row_keys);

}  // namespace hlv::tableops
