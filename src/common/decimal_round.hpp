// Rounding a number to decimal places as the interpreter's `round(x, n)`
// does: the decimal with `n` places nearest to the exact binary value (an
// exact tie to the even digit), read back as the nearest double.  Native
// code that rounds to digits, element by element or in a fused loop, goes
// through here so that every road gives the interpreter's answer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

namespace hlv {

// round(x, digits) of a double.  Where the interpreter raises OverflowError
// (a result past the float range) the answer is the infinity of its sign.
double round_to_digits(double x, long long digits);

// The same over `n` doubles with byte strides (a column, a block of rows).
void round_to_digits(const char* x, std::ptrdiff_t x_stride, char* out, std::ptrdiff_t out_stride, std::ptrdiff_t n,
                     long long digits);

// round(x, digits) of an int64 for digits below 0 (to tens, hundreds ...;
// an int stays as it is otherwise); nothing where the result leaves int64.
std::optional<std::int64_t> round_to_digits(std::int64_t x, long long digits);

}  // namespace hlv
