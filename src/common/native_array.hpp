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

#include <algorithm>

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

// Whether any element of a one-dimensional array of native byte order, read
// as T, passes `test`: blocks of a loop the compiler vectorises, stopping
// after the first block that holds one.
template <typename T, typename Test>
bool any_element(const py::array& array, Test test) {
    constexpr py::ssize_t block = 1024;
    const Strided<T> values = elements_of<T>(array);
    const py::ssize_t n = array.size();
    const bool contiguous = values.stride == static_cast<std::intptr_t>(sizeof(T));
    for (py::ssize_t start = 0; start < n; start += block) {
        const py::ssize_t end = std::min(n, start + block);
        bool hit = false;
        if (contiguous)
            for (py::ssize_t i = start; i < end; ++i) hit |= test(load<T>(values.data + i * sizeof(T)));
        else
            for (py::ssize_t i = start; i < end; ++i) hit |= test(values[i]);
        if (hit) return true;
    }
    return false;
}

}  // namespace hlv
