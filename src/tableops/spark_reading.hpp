// What a step computes on, on pandas-on-Spark: a category as its values.
//
// pandas-on-Spark holds a category column as its codes (-1 at a gap), and
// Spark sums, counts, compares and fills those codes; the step reads the
// categories the codes stand for, gaps as gaps.
#pragma once
#include "common/pch.hpp"

namespace hlv::tableops {

namespace py = pybind11;

// The pandas-on-Spark frame `df` with each category column named in
// `columns` (every column where it is None) read as its values.
py::object spark_read(py::handle df, py::handle columns);

// The rows of the pandas-on-Spark frame `df` whose category columns named
// in `columns` (every column where it is None) hold no gap: Spark's own
// test of gaps sees the code -1 as a value.
py::object spark_without_category_gaps(py::handle df, py::handle columns);

}  // namespace hlv::tableops
