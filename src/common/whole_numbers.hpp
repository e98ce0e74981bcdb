// Whole numbers as a column of whole numbers.
//
// NumPy holds a gap only among floats, so pandas and NumPy make whole
// numbers floats as soon as one row is missing: 2021 becomes 2021.0, whose
// text is "2021.0", and past 2**53 a float loses digits.  A value's kind
// does not hang on the other rows: here whole numbers beside gaps become a
// pandas column of the nullable Int64 (pd.NA at the gaps), which is what a
// user sees as whole numbers and what the intake reads back as Python ints
// beside None (numpy_reading.hpp).  Where a value passes int64, or beside an
// infinity (a float), they are objects: Python ints, and at the gaps the
// missing answer of a number, NaN, as the row forms give it.  A NumPy array,
// which has no nullable dtype, takes objects for any gap.
#pragma once
#include "common/pch.hpp"

#include <optional>

namespace hlv {

namespace py = pybind11;

// Whether `v` is a whole number, Python's or NumPy's; a truth value is none.
bool whole_number(PyObject* v);

// A float column (a pandas Series or a NumPy array of one dimension) whose
// values are all whole numbers, infinities or NaN, as whole numbers: int64
// without a gap, else as above; a Series keeps its index and name.  Anything
// else (another dtype, a fraction among the values) is returned as it is.
py::object whole_numbers(py::handle column);

// Values one a row (a row form's answers) as a column on `index`, where they
// are whole numbers (Python's or NumPy's ints, not truth values) beside at
// least one gap (None, NaN, pd.NA): Int64, or objects past int64.  Nothing
// for any other values.
std::optional<py::object> whole_values(const py::list& values, py::handle index);

// An integer column (a Series or a NumPy array of one dimension) with gaps
// where `gaps` (truth values, one a row) is true, as above.
py::object ints_with_gaps(py::handle column, py::handle gaps);

// `data` (int64, any number at a gap) with gaps where `gaps` (bool) is true,
// as a nullable Int64 array.
py::object nullable_ints(py::handle data, py::handle gaps);

}  // namespace hlv
