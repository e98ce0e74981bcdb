// The stable order of one sort key, read where its column keeps its values.
//
// The sort orders a key as pandas' stable sort orders its twin (see
// step_reading.hpp): tied rows in the frame's order, gaps last in either
// direction.  Each kind is read from its own store, never one Python object
// a row:
// - NumPy's dtypes as they are, a zoned date-time by its instants;
// - nullable numbers and truth values, and pyarrow's numbers, as their
//   values beside their gaps;
// - pyarrow's time stamps, dates and durations as the twin holds them,
//   read from the integers they are stored as;
// - pyarrow's texts and truth values by pyarrow's stable sort: its order of
//   UTF-8 bytes is the order of code points by which Python compares texts;
// - a category by the rank of its value among its categories.
#pragma once
#include "common/pch.hpp"

namespace hlv::tableops {

namespace py = pybind11;

// The row positions of the pandas column `column` in that order, ascending
// or descending; None where its kind is not one of those.
py::object key_order(const py::object& column, bool ascending);

}  // namespace hlv::tableops
