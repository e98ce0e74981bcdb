// The per-row form on pandas frames, without a Series per row.
#pragma once
#include "common/pch.hpp"

namespace hlv::tableops {

namespace py = pybind11;

// What `df.apply(row_function, axis=1)` gives, for a function that only
// indexes its row by the texts in `row_keys`.  Each row is a small map of
// those columns holding the values pandas' apply would hand over (the
// frame's common dtype, as `df.values` interleaves it); frames where apply
// does something else (extension or date-time common dtypes, duplicate
// names, no rows, list-like results) go through apply itself.
py::object apply_rows(py::handle df, py::handle row_function, const std::vector<py::object>& row_keys);

}  // namespace hlv::tableops
