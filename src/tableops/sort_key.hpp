// The stable order of one sort key, read where its column keeps its values.
//
// The sort orders a key as pandas' stable sort orders its twin (see
// step_reading.hpp): tied rows in the frame's order, gaps last in either
// direction.  Each kind is read from its own store, never one Python object
// a row:
// - NumPy's numbers, truth values and times as they are, a zoned date-time
//   by its instants, pyarrow's time stamps, dates and durations as the twin
//   holds them (read from the integers they are stored as);
// - nullable numbers and truth values, and pyarrow's numbers, as their
//   values beside their gaps;
// - pyarrow's texts and truth values, and objects that are all texts, by
//   pyarrow's stable sort: its order of UTF-8 bytes is the order of code
//   points by which Python compares texts;
// - a category by the rank of its value among its categories.
#pragma once
#include "common/pch.hpp"

#include <optional>

namespace hlv::tableops {

namespace py = pybind11;

// How a key is ordered: which of the readings above it takes.
enum class KeyRoad { twin, masked, arrow, object_texts, category };

// The road of the pandas column `column`, which its dtype tells (and, for
// objects, whether all of them are texts); none where no road orders it.
// The column's rows taken in another order take the same road.
std::optional<KeyRoad> key_road(const py::object& column);

// The row positions of `column` in that order, ascending or descending, by
// its road; None where texts held as objects are none that UTF-8 can hold
// (a lone surrogate).
py::object key_order(const py::object& column, KeyRoad road, bool ascending);

}  // namespace hlv::tableops
