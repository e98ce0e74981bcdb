// Column-wise evaluation on every engine, by position.
//
// Column forms see positions only: a frame's columns reach them on the index
// 0 ... n-1 (a view, no copy) and a result of the frame's length goes back
// onto the frame's own index.  A column made from a single value carries
// 0 ... n-1, so it lines up with the frame's columns whatever their index.
//
// Dask partitions and pandas-on-Spark batches are evaluated each on its own,
// as pandas frames of their own length: nothing counts the whole frame's rows
// and nothing is computed inside the step.
#pragma once
#include "common/pch.hpp"
#include "tableops/formula_cache.hpp"

namespace hlv::tableops {

namespace py = pybind11;

// Whether `engine` is the HLVEng member of that name.
bool engine_is(py::handle engine, const char* member);
// The engines whose row count is known only once their data is read.
bool counted_lazily(py::handle engine);

// The formula's values over an eager frame: a column on the frame's index,
// an array of its length or one value.  `buffer` as for `run_fused`.
py::object evaluate_columns(PreparedFormula& p, py::handle df, py::object* buffer);

// The values of `p` (the formula `text`) over the pandas frame `df`, column
// by column.  A column form computes every branch of a guard (IF, IFNA) on
// every row, where the row form takes only the branch each row asks for:
// where the column-wise run of a guarded formula fails, the row form has the
// last word, its values or its own error.  Every road over pandas frames
// (a pandas frame, a Dask partition, a Spark batch) takes it.
py::object evaluate_guarded(PreparedFormula& p, py::handle engine, const std::string& text, py::handle df,
                            py::object* buffer);

// The formula's values as a lazy column `name` of a Dask or pandas-on-Spark
// frame.  A formula without a column form runs each partition row by row, as
// `apply_rows` reads a pandas frame, and a Dask column of it is of `type`.
py::object evaluate_lazily(py::handle engine, const std::string& text, py::handle name, py::handle df,
                           py::handle type = py::none());

// `lambda batch: partition(batch)`, a plain function so that transform_batch
// can read its arguments and return hint (`ps.Series[dtype]`).  Without a
// hint (`dtype` None, or one it has no type for) pandas-on-Spark finds the
// type by running the function on the frame's first rows.
py::object batch_function(py::handle partition, py::handle dtype);

// `_FormulaPartition`: the picklable evaluation of one partition or batch,
// which Dask and Spark ship to their workers.
void add_formula_partitions(py::module_& m);

}  // namespace hlv::tableops
