// What a step computes on: the columns it reads as NumPy holds them.
//
// Files and databases hand over nullable, pyarrow, string and category
// columns; a step gives on them what it gives on the NumPy columns of the
// same values (their twin).  Each runner takes its frame through here, and
// the columns it changes or creates take the twin's result; a frame of
// NumPy dtypes passes through after one dtype check a column, uncopied.
// - pandas: integers without a gap are int64, with a gap float64 and NaN
//   where no digit is lost, else objects; the rest as `numpy_reading` has it.
// - Dask: the same reading per partition under one meta, which cannot know
//   whether a partition has a gap: integers are float64 and NaN, truth
//   values objects, whatever a partition holds.  Objects would keep every
//   digit past 2**53, but Dask takes an object column for text and refuses
//   its statistics, so a float64 is the reading its steps can compute on.
// - pandas-on-Spark: category columns as their values (spark_reading.hpp).
// - Any other engine: the frame as it is.
#pragma once
#include "common/pch.hpp"

#include <functional>
#include <optional>

namespace hlv::tableops {

namespace py = pybind11;

// `df` with the columns named in `columns` (every column where it is None)
// read as above: a shallow copy where one of them is of an extension dtype.
py::object step_frame(py::handle df, py::handle columns);

// The column `name` of `df`, read as above.
py::object step_column(py::handle df, py::handle name);

// `frame` with each whole-number column that `aggregations` (column to
// methods, as group-by takes them) sums, with only statistics Python ints
// give, held as Python ints where its sum could pass its dtype's limit:
// NumPy's sums wrap around.  Any frame but pandas' as it is.
py::object exact_sums(py::handle frame, py::handle aggregations);

// The rows of the pandas frame `df` that `select` picks, in its order, when
// given the twin of the columns of `df` named in `columns` (every column
// where it is None): `df`'s own columns, of their own dtypes.  `select`
// reads no other column.  Picked by position where the twin of those columns
// differs from them, or where `by_position` says `select` itself reads a
// changed copy of what it is given; the columns left out are neither read
// nor copied, only taken at those positions.
py::object rows_as_in_twin(py::handle df, py::handle columns,
                           const std::function<py::object(const py::object&)>& select, bool by_position = false);

// The rows of `df` with no gap in the columns named in `columns` (every
// column where None), as its twin reads them, in their order: pandas, or
// each partition of a Dask frame; any other frame by its own dropna.
py::object without_gaps(py::handle df, py::handle columns);

// `columns` as a list of labels: a list or tuple as its items, anything else
// as one label, as pandas' `by` and `subset` take them.
py::list label_list(py::handle columns);

// `x` itself unless a Dask frame or column; then each of its partitions cast
// to the meta's dtypes.  pandas narrows an object column that a fill or a
// replacement leaves all of one kind (a partition of gaps filled by a number
// turns int64), and partitions that disagree would mix their kinds.
py::object as_meta(py::handle x);

// The Dask frame `df` as a fill by `fill` of its columns `names` reads it:
// those columns read as above, but for whole numbers of an extension dtype
// that holds the fill, which keep their dtype, as the pandas road fills a
// listed column: read as float64 they would lose every digit past 2**53.
py::object frame_for_fill(py::handle df, py::handle names, py::handle fill);

// `values` (a column or a frame) with its gaps filled by `fill`, as pandas
// fills them: where the fill is of a kind the column cannot hold, the column
// holds objects; an object column's values keep their kinds
// (object_fills.hpp).  Dask's meta would keep the column's dtype, and every
// partition would fail to cast to it.
py::object fill_gaps(py::handle values, py::handle fill);

// `values` (a column, pandas' or Dask's) with `old_value` replaced by
// `new_value`, as its replace does, except that an object column's values
// keep their kinds (object_fills.hpp).
py::object replace_values(py::handle values, py::handle old_value, py::handle new_value);

// The position of the one column of the pandas frame `frame` labelled
// `label`; nothing where no column or several have it, or for any other frame.
std::optional<Py_ssize_t> own_position(py::handle frame, py::handle label);

// The column at `at` of the pandas frame `frame`, and `column` (a Series on
// the frame's index) put there in its place, in place: its own array, not a
// copy of it, as pandas' assignment would make.
py::object column_at(py::handle frame, Py_ssize_t at);
void put_column(py::handle frame, Py_ssize_t at, py::handle column);

// The pandas column `column` read as above.
py::object column_twin(const py::object& column);

// The dtype of the twin of the pandas column `column` where its dtype and
// its gaps tell it without reading its values (NumPy's own, numbers of an
// extension dtype, pandas' texts), else None.
py::object twin_dtype(const py::object& column);

// The pandas column `column` with its gaps filled by `fill`, read as its twin
// filled.  Of its own dtype where that holds `fill` exactly and the column no
// NaN (a gap to the twin, a value to a nullable or pyarrow fill); else its
// twin filled, `twin` where the caller has read it already.  A NaN fill
// fills nothing: the column comes back as it is.
py::object filled_as_twin(const py::object& column, py::handle fill, py::object twin = py::none());

// The pandas column `column` with `old_value` replaced by `new_value`, read as
// its twin replaced: of its own dtype where that holds both exactly, or as
// it is where no row of the twin holds the old value.  An old NaN stands for
// the gaps: they are filled as filled_as_twin fills them.
py::object replaced_as_twin(const py::object& column, py::handle old_value, py::handle new_value);

// The pandas or Dask column `column` with `old_value` replaced by
// `new_value` in its own dtype, where that holds both exactly; None otherwise.
py::object replaced_as_stored(const py::object& column, py::handle old_value, py::handle new_value);

// `_StepReading`, `_AsMeta`, `_WithoutGaps`, `_FillGaps` and `_ReplaceValues`,
// the callables Dask's partitions run.
void add_step_reading(py::module_& m);

}  // namespace hlv::tableops
