// What a filter's comparisons meet, from the frame's dtypes: a Dask frame's
// meta, a pandas-on-Spark frame's Spark schema.  A lazy engine would meet
// text compared with a number only once it computes, after the step has
// reported success; so the step refuses it before the query is built, with
// the line a pandas frame's evaluation gives.
#pragma once
#include "common/pch.hpp"

#include <string>

namespace hlv::tableops {

namespace py = pybind11;

// What a column of `dtype` holds as far as its dtype tells: pandas' and
// pyarrow's texts, whole numbers, decimals; NumPy's objects, truth values
// and every other dtype are unknown, as only their values tell.
enum class DtypeHolds { unknown, text, whole, decimal };
DtypeHolds dtype_holds(py::handle dtype);

// Raises the comparison's TypeError where the admitted `expression` orders
// (<, <=, >, >=) a column of texts and a number, or a number column and a
// text; `written` is the filter as the user wrote it.  Columns of objects,
// whose values only their reading tells, are left to the evaluation.
void check_filter_types(py::handle expression, py::handle df, py::handle engine, const std::string& written);

}  // namespace hlv::tableops
