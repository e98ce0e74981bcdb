// Reading a NumPy buffer from native code.  The bytes must be in this
// machine's order; arrays from binary formats and `np.frombuffer` are often
// big-endian or unaligned, and read as they are they give other numbers.
// Our own loops read elements through raw_values.hpp, at any address; the
// loops of NumPy's that native code calls directly need aligned buffers too.
// Every native read of a NumPy buffer asks here first.
#pragma once
#include <pybind11/numpy.h>

#include "common/pch.hpp"
#include "common/raw_values.hpp"

namespace hlv {

namespace py = pybind11;

// Whether native code may read `array` in place (strides are the reader's
// to follow): native byte order and aligned.  Readers that only stand in for
// a slower road take that road when it is not.
bool readable_in_place(const py::array& array);

// `array` itself when native code may read it in place, else a copy of the
// same values that it may.
py::array readable_array(const py::array& array);

// The elements of a one-dimensional array of native byte order, read in
// place at any address and stride; a single element is spread over every
// row, as NumPy broadcasts it.
template <typename T>
Strided<T> elements_of(const py::array& array) {
    return {static_cast<const char*>(array.data()), array.size() == 1 ? 0 : array.strides(0)};
}

}  // namespace hlv
