// The native loops of integer columns without wrapping (math_exact.hpp):
// int64 buffers read in place, at whatever address and stride NumPy gives
// them, each answer checked against the 64-bit range.  No Python here.
#pragma once
#include "common/raw_values.hpp"

#include <cstdint>
#include <vector>

namespace hlv::tableops2 {

enum class IntOp { add, subtract, multiply, power, quotient, remainder, gcd, lcm };
enum class IntOp1 { absolute, negative, square };

// What one element's exact answer is to an int64 column.
enum class Fit { int64, none, wide };  // none: a division by zero

using Ints64 = Strided<std::int64_t>;

// The rows of two operands of `nx` and `ny` elements, as NumPy broadcasts
// them: a single value spreads over the other's rows, none when it has none;
// -1 when the lengths do not go together.
std::intptr_t broadcast_rows(std::intptr_t nx, std::intptr_t ny);

// `op` of the rows of `x` and `y` into `out`, `none` set where a row has no
// answer: the worst fit of any row, stopping at the first wide one.
Fit run_pair(IntOp op, Ints64 x, Ints64 y, std::int64_t* out, std::uint8_t* none, std::intptr_t n);

// `op` of each row into `out`; false, stopping there, where one leaves int64.
bool run_one(IntOp1 op, Ints64 x, std::int64_t* out, std::intptr_t n);

// The sum (or product) of `values` row by row into `out`; false, stopping
// there, where one leaves int64.
bool run_fold(bool product, const std::vector<Ints64>& values, std::int64_t* out, std::intptr_t n);

}  // namespace hlv::tableops2
