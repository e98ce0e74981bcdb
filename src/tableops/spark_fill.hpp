// A fill of gaps on pandas-on-Spark, as pandas fills the column's twin.
//
// pandas fills a gap with a value of another kind by making the column one
// of objects.  A Spark column holds one type, and Spark's own fill casts the
// value to it at the first row it computes, long after the step: the text ""
// in a column of dates fails in `to_pandas`, the number 0 in a column of
// texts casts every text to a number.  So the fill is built where the
// column's type holds pandas' answer, and refused at the step where it does
// not.
#pragma once
#include "common/pch.hpp"

namespace hlv::tableops {

namespace py = pybind11;

// The pandas-on-Spark column `values` with its gaps filled by `fill`.  A
// number fills numbers, a text texts; a text fills time stamps as pandas
// reads it (a text it reads as no time, such as "", leaves the gaps).  Any
// other pairing raises TypeError naming the column, unless the column has no
// gap to fill.  A fill that is neither a number nor a text is Spark's own.
py::object spark_filled(py::handle values, py::handle fill);

// `df` with every column filled as `spark_filled` fills it, each checked
// before any is changed.
py::object spark_filled_frame(py::handle df, py::handle columns, py::handle fill);

}  // namespace hlv::tableops
