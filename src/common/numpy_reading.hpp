// A column as NumPy holds its values.
//
// pandas reads files and databases into extension dtypes: nullable Int64,
// Float64, boolean and string, pyarrow's types, category.  Their missing
// value is pd.NA, whose truth is an error, and their arrays are not NumPy's,
// so code written for NumPy columns reads them otherwise or not at all.
// Whatever reads a frame's values asks here first and sees the same values
// as NumPy holds them:
// - integers: int64 without a gap, else objects (Python ints and None), or
//   float64 where the reader asks for it and no digit is lost (GapIntegers);
// - decimals: float64 and NaN;
// - truth values: bool without a gap, else objects (True, False, None);
// - texts and anything else: objects, None for a gap;
// - pyarrow's time stamps and durations: datetime64 (its zone kept) and
//   timedelta64 of their unit, NaT for a gap;
// - a category: its values, read as above.
// Columns already of a NumPy dtype (pandas' zoned date-times included) are
// returned as they are, without a copy.
#pragma once
#include "common/pch.hpp"

#include <vector>

namespace hlv {

namespace py = pybind11;

// How whole numbers beside a gap are held: as objects (Python ints and
// None), or as float64 and NaN where every one of them is exact in a double
// (|v| <= 2**53), objects otherwise.
enum class GapIntegers { objects, floats_when_exact };

// Whether `dtype` is NumPy's own, or pandas' date-time with a zone (NumPy's
// datetime64 and a zone): the dtypes a reading leaves as they are.
bool numpy_dtype(py::handle dtype);

// `x` itself unless it is a pandas Series or extension array of an
// extension dtype; then its values as NumPy holds them: a Series on the same
// index with the same name, or an array for an array.
py::object numpy_reading(py::handle x, GapIntegers gaps = GapIntegers::objects);

// `frame` itself unless a column named by one of `keys` is of an extension
// dtype; then a shallow copy of it where those columns are read as above.
// Anything that is not a pandas DataFrame is returned as it is.
py::object numpy_frame(py::handle frame, const std::vector<py::object>& keys);

// Values a row form gave, one a row, as a column on `index`: pandas' own
// reading of them, except that whole numbers beside gaps stay whole numbers
// (whole_numbers.hpp), and whole numbers beside decimals stay whole numbers
// (objects), where pandas would make the column float64: 7 the float 7.0,
// and past 2**53 a neighbour of it.
py::object column_of_values(const py::list& values, py::handle index);

}  // namespace hlv
