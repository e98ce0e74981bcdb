// Steps whose result on Dask and pandas-on-Spark frames needs more than one
// partition's rows: the polynomial fill of missing values and the time
// sample.  Each builds a lazy frame whose partitions or batches run a
// picklable callable (Dask's process pool and Spark's Python workers receive
// it pickled), and computes nothing but what the step itself needs.
#pragma once
#include "common/pch.hpp"

namespace hlv::tableops {

namespace py = pybind11;

// `column` with its missing values interpolated as pandas' polynomial
// interpolation of order 3 over the whole column does.
py::object polynomial_fill_lazily(py::handle engine, py::handle column);

// `both` (the date column and the summary column) resampled by `frequency`
// and aggregated by `agg_method`, as pandas' `resample(on=...)` gives it:
// one row per period from the first to the last date, empty periods included.
py::object time_sample_lazily(py::handle engine, py::handle both, py::handle date_column, py::handle agg_method,
                              py::handle frequency);

// `aggregations` (column to methods, as group-by takes them) for the Dask
// frame of meta `meta`, with each sum of an object column as pandas sums
// it: gaps skipped, a group of gaps 0.
py::object object_sums_lazily(py::handle meta, py::handle aggregations);

// `_PolynomialFill`, `_GapSum` and `_PeriodLabels`, the callables the partitions run.
void add_partition_ops(py::module_& m);

}  // namespace hlv::tableops
