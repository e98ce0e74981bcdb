// New columns put beside a frame's own by position.
//
// A step's new columns (indicators, pieces of a split) come from the
// frame's own rows, in their order.  A join by label pairs each row with
// every row of the same label where labels repeat, as they do after a
// pandas concat and in every partition of a Dask frame read from files, so
// the columns go beside by position: within each partition on Dask, and on
// pandas-on-Spark as columns of the frame's own rows.  The row labels stay
// the frame's.
#pragma once
#include "common/pch.hpp"

namespace hlv::tableops {

namespace py = pybind11;

// `frame` left-joined with `other`, a frame of as many rows on the same
// rows (on Dask: of the same partitions; on pandas-on-Spark: computed from
// `frame`'s own rows), row for row: pandas' join, with its refusal of
// overlapping names.  A cuDF frame takes its own join by label.
py::object beside(py::handle frame, py::handle other);

// pandas' refusal of a join of `frame` and `other` whose columns share a
// name, with its text; nothing where they share none.
void refuse_overlap(py::handle frame, py::handle other);

// `_Beside`, the callable Dask's partitions run.
void add_positional_join(py::module_& m);

}  // namespace hlv::tableops
