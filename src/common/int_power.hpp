// Integer powers, exact but bounded.
//
// A power of ints is exact, as every integer result of a formula is, but the
// interpreter's `**` builds its result whatever the size: 9 ** 9 ** 9 takes
// minutes and gigabytes.  Past the float range a power is the float reading's
// infinity, and that is decided from the operands' bit lengths before any
// large integer is built, so every power answers in bounded time and memory.
#pragma once
#include "common/pch.hpp"

namespace hlv {

namespace py = pybind11;

// `a ** b` of Python ints with b >= 0: the exact int while it lies below
// 2 ** 1024, else an infinity of the power's sign.
py::object bounded_int_power(py::handle a, py::handle b);

}  // namespace hlv
