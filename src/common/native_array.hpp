// Reading a NumPy buffer from native code, which goes through pointers of
// the element type: the bytes must be in this machine's order and aligned
// for that type.  Arrays from binary formats and `np.frombuffer` are often
// big-endian or unaligned, and read as they are they give other numbers.
// Every native read of a NumPy buffer asks here first.
#pragma once
#include <pybind11/numpy.h>

#include "common/pch.hpp"

namespace hlv {

namespace py = pybind11;

// Whether native code may read `array` in place (strides are the reader's
// to follow): native byte order and aligned.  Readers that only stand in for
// a slower road take that road when it is not.
bool readable_in_place(const py::array& array);

// `array` itself when native code may read it in place, else a copy of the
// same values that it may.
py::array readable_array(const py::array& array);

}  // namespace hlv
