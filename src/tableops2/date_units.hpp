// Date-time operands of different units brought together without wrapping.
//
// pandas keeps date-times in s, ms, us or ns; a date of years 1 to 9999
// outside 1677-09-21 .. 2262-04-11 lives only in the coarser units.  Meeting
// a nanosecond operand, such a date cannot take the finer unit: pandas then
// refuses the operation, NumPy wraps the date around without a word.
#pragma once
#include "common/pch.hpp"

#include <utility>

namespace hlv::tableops2 {

namespace py = pybind11;

// A date-time column, array or single value at `unit` ("ns", "us", "ms" or
// "s"), cut down to it first: a value the unit cannot hold raises pandas'
// OutOfBoundsDatetime.
py::object at_unit(const py::object& when, const char* unit);

// Two operands in one unit: the finer of their two where it holds both, else
// microseconds, which hold every date of years 1 to 9999 (and give the whole
// days between a nanosecond date and a coarser one unchanged).  Operands that
// are not both NumPy date-time arrays or columns come back as they are.
std::pair<py::object, py::object> alike_dates(const py::object& a, const py::object& b);

}  // namespace hlv::tableops2
