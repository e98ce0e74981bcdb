// The stable order of one column's values, computed natively.
//
// A sort must give one order of tied rows on every machine: NumPy's default
// sort hands its work to the processor's own SIMD sorts, and those leave
// ties in an order of their own.  This order is the one pandas' stable sort
// gives (`nargsort(kind="stable", na_position="last")`): tied values keep
// the order of their rows, -0.0 ties with 0.0, and the gaps (NaN, NaT) come
// last in the order of their rows, in either direction.
#pragma once
#include "common/pch.hpp"

#include <pybind11/numpy.h>

namespace hlv::tableops {

namespace py = pybind11;

// The row positions (intp) of the one-dimensional array `values` in that
// order, ascending or descending; None where its dtype is of no kind
// ordered here: only whole numbers, float32 and float64, truth values,
// datetime64 and timedelta64 are.  `gaps`, where given, flags the values
// that are gaps besides NaN and NaT (the gaps of a nullable or pyarrow
// column, whose values there are filler).
py::object stable_order(const py::array& values, bool ascending, const py::object& gaps = py::none());

// Whether `stable_order` orders values of `dtype`.
bool ordered_natively(const py::dtype& dtype);

}  // namespace hlv::tableops
