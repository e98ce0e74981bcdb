// Fills and replacements of pandas columns that leave each value its kind.
//
// pandas' fillna and replace infer a new dtype for an object column from
// the values it then holds (and warn that they will stop doing so): a column
// of 7, 2.5 and a gap filled by 0 turns float64, and 7 becomes 7.0, only
// because another row holds a decimal.  Here an object column takes a
// dtype of NumPy's only where every value keeps its kind in it; columns of
// every other dtype are pandas' own to fill.
#pragma once
#include "common/pch.hpp"

namespace hlv {

namespace py = pybind11;

// An object column (a pandas Series) as the dtype its values share, as
// pandas' infer_objects finds it, where each value keeps its kind there:
// whole numbers beside decimals stay objects.  Any other column as it is.
py::object objects_narrowed(const py::object& column);

// The pandas Series or DataFrame `values` with its gaps filled by `fill`,
// as its fillna fills them, object columns as above.  A fill that is no
// single value (a map, a column) is the fillna's own.
py::object gaps_filled(const py::object& values, const py::object& fill);

// The pandas Series `values` with the single value `old_value` replaced by
// `new_value`, as its replace does, an object column as above.  `narrow`
// false keeps an object column objects: a Dask partition, whose meta holds
// objects, would lose its None gaps to the NaN of a float64 cast back.
py::object values_replaced(const py::object& values, const py::object& old_value, const py::object& new_value,
                           bool narrow = true);

}  // namespace hlv
