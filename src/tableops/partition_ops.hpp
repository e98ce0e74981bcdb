// Steps whose result on Dask and pandas-on-Spark frames needs more than one
// partition's rows: the polynomial fill of missing values and the time
// sample.  Each builds a lazy frame whose partitions or batches run a
// picklable callable (Dask's process pool and Spark's Python workers receive
// it pickled), and computes nothing but what the step itself needs.
#pragma once
#include "common/pch.hpp"

namespace hlv::tableops {

namespace py = pybind11;

// The pandas column `column` with its missing values interpolated as pandas'
// polynomial interpolation of order 3 does, at each row's label where the
// labels are unique, else at its position (pandas refuses repeated labels,
// and the same rows under unique labels are interpolated so).
py::object polynomial_fill(py::handle column);

// The same of a Dask or pandas-on-Spark column, over the whole column.
py::object polynomial_fill_lazily(py::handle engine, py::handle column);

// `both` (the date column and the summary column) resampled by `frequency`
// and aggregated by `agg_method`, as pandas' `resample(on=...)` gives it:
// one row per period from the first to the last date, empty periods included.
py::object time_sample_lazily(py::handle engine, py::handle both, py::handle date_column, py::handle agg_method,
                              py::handle frequency);

// The Dask frame `frame` grouped by `by` and aggregated by `aggregations`
// (column to methods, as group-by takes them) as pandas' agg gives it: the
// same columns, in one partition, the groups in the keys' order, counts of
// distinct values ('nunique') included.  Each sum and mean of an object
// or float column is pandas' on the whole column: gaps skipped, a group of
// gaps a sum of 0, and +inf beside -inf NaN whichever partitions hold them
// (a product of an infinity and 0 too); an object column averaged beside
// other methods is averaged as a column only averaged is.
py::object aggregated_lazily(py::handle frame, py::handle by, py::handle aggregations);

// The Dask or pandas-on-Spark frame `frame` with each column that
// `aggregations` only averages read as pandas' mean reads it where the
// engine would refuse it: objects (Dask) and truth values (Spark) as
// float64, truth values 0 and 1.
py::object means_as_numbers(py::handle engine, py::handle frame, py::handle aggregations);

// The mean of the Dask column `column`, as pandas' mean of the whole column.
py::object mean_lazily(py::handle column);

// `_PolynomialFill`, `_PartialSum`, `_GroupsSideBySide`, `_GroupReduction`, `_MeanReading` and
// `_PeriodLabels`, the callables the partitions run.
void add_partition_ops(py::module_& m);

}  // namespace hlv::tableops
