// Notebook list views: one CSV data row per object under a fixed header, and a
// representation of one "column: value" line per column.
#pragma once
#include <vector>

#include "common/pch.hpp"

namespace hlv {

namespace py = pybind11;

// The `values` in their str() form joined by ",".  The value at `name_at` is
// the row's free text: its commas become blanks (unless it is empty or None).
// Line breaks anywhere in the row become blanks.
py::str csv_row(const std::vector<py::object>& values, std::size_t name_at);

// "column: value" lines of `header` and `row`, both split at ",".  Where they
// split into different counts, `logger.warning(mismatch)` and the row itself.
py::str column_lines(py::handle header, py::handle row, py::handle logger, const char* mismatch);

}  // namespace hlv
