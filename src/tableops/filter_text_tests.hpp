// The text tests of a filter over columns that hold no text at all.
//
// pandas' text accessor refuses a column of objects whose values are all
// missing (None, NaN, NaT), and a Dask partition or a small frame holds such
// a column as soon as its few rows have gaps there.  A missing value is no
// match of a text test, so such a column is read as one of None alone.
#pragma once
#include "common/pch.hpp"

namespace hlv::tableops {

namespace py = pybind11;

// The labels of `columns` that a text test (startswith, endswith, contains)
// of the admitted expression reads.
py::list text_tested(py::handle expression, py::handle columns);

// `frame` itself, or a shallow copy where each column of `labels` whose
// objects are all missing holds None alone.
py::object text_ready(py::handle frame, const py::list& labels);

}  // namespace hlv::tableops
