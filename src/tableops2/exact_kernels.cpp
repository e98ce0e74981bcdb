/*
 * Computes integer columns row by row in int64 and reports an answer that does not fit instead of
 * wrapping it. The two-operand entry picks an element operation and hands it to one shared loop
 * that gathers the fits; the one-operand and fold entries check overflow in loops of their own.
 * Callers supply the output buffers, which may be only partly written after a wide or false
 * result.
 */
#include "tableops2/exact_kernels.hpp"

#include <climits>
#include <numeric>

namespace hlv::tableops2 {

namespace {

// Subtracting as unsigned gives INT64_MIN its magnitude 2^63, where a signed negation would
// overflow.
inline std::uint64_t magnitude(std::int64_t x) {
    return x < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(x) : static_cast<std::uint64_t>(x);
}

inline Fit fits(bool overflowed) { return overflowed ? Fit::wide : Fit::int64; }

inline Fit power(std::int64_t base, std::int64_t exponent, std::int64_t& r) {
    if (exponent < 0) return Fit::wide;  // a float: the row form's
    std::int64_t acc = 1;
    while (exponent) {
        if ((exponent & 1) && __builtin_mul_overflow(acc, base, &acc)) return Fit::wide;
        exponent >>= 1;
        // Squares only while exponent bits remain: for 2^32 the base ends at 2^32, and one more
        // squaring would report a false overflow.
        if (exponent && __builtin_mul_overflow(base, base, &base)) return Fit::wide;
    }
    r = acc;
    return Fit::int64;
}

// QUOTIENT's whole part, toward zero.
inline Fit quotient(std::int64_t x, std::int64_t y, std::int64_t& r) {
    if (y == 0) return Fit::none;
    // The quotient would be 2^63, one past INT64_MAX.
    if (x == INT64_MIN && y == -1) return Fit::wide;
    r = x / y;
    return Fit::int64;
}

// The interpreter's remainder: the sign of the divisor.
inline Fit remainder(std::int64_t x, std::int64_t y, std::int64_t& r) {
    if (y == 0) return Fit::none;
    // INT64_MIN % -1 is undefined in C++, and any remainder by -1 is 0.
    r = y == -1 ? 0 : x % y;
    // For -7 and 3, C++ gives -1, and adding 3 gives 2.
    if (r != 0 && ((r < 0) != (y < 0))) r += y;
    return Fit::int64;
}

inline Fit as_int64(unsigned __int128 v, std::int64_t& r) {
    if (v > static_cast<unsigned __int128>(INT64_MAX)) return Fit::wide;
    r = static_cast<std::int64_t>(v);
    return Fit::int64;
}

// The result can be 2^63, as for INT64_MIN and 0, which is wide.
inline Fit gcd(std::int64_t x, std::int64_t y, std::int64_t& r) { return as_int64(std::gcd(magnitude(x), magnitude(y)), r); }

inline Fit lcm(std::int64_t x, std::int64_t y, std::int64_t& r) {
    const std::uint64_t a = magnitude(x), b = magnitude(y);
    if (a == 0 || b == 0) return r = 0, Fit::int64;
    // Dividing first keeps the product within 128 bits, so the range check sees the exact value.
    return as_int64(static_cast<unsigned __int128>(a / std::gcd(a, b)) * b, r);
}

template <typename Op>
Fit pair_loop(Ints64 x, Ints64 y, std::int64_t* out, std::uint8_t* none, std::intptr_t n, Op op) {
    Fit worst = Fit::int64;
    for (std::intptr_t i = 0; i < n; ++i) {
        const Fit f = op(x[i], y[i], out[i]);
        if (f == Fit::wide) return f;
        // Written for every row reached, so the mask needs no clearing beforehand; a masked row's
        // output is left unset.
        none[i] = f == Fit::none;
        if (f == Fit::none) worst = f;
    }
    return worst;
}

}  // namespace

std::intptr_t broadcast_rows(std::intptr_t nx, std::intptr_t ny) {
    if (nx == ny || ny == 1) return nx;
    return nx == 1 ? ny : -1;
}

Fit run_pair(IntOp op, Ints64 x, Ints64 y, std::int64_t* out, std::uint8_t* none, std::intptr_t n) {
    switch (op) {
    case IntOp::add:
        return pair_loop(x, y, out, none, n,
                         [](std::int64_t a, std::int64_t b, std::int64_t& r) { return fits(__builtin_add_overflow(a, b, &r)); });
    case IntOp::subtract:
        return pair_loop(x, y, out, none, n,
                         [](std::int64_t a, std::int64_t b, std::int64_t& r) { return fits(__builtin_sub_overflow(a, b, &r)); });
    case IntOp::multiply:
        return pair_loop(x, y, out, none, n,
                         [](std::int64_t a, std::int64_t b, std::int64_t& r) { return fits(__builtin_mul_overflow(a, b, &r)); });
    case IntOp::power: return pair_loop(x, y, out, none, n, power);
    case IntOp::quotient: return pair_loop(x, y, out, none, n, quotient);
    case IntOp::remainder: return pair_loop(x, y, out, none, n, remainder);
    case IntOp::gcd: return pair_loop(x, y, out, none, n, gcd);
    case IntOp::lcm: return pair_loop(x, y, out, none, n, lcm);
    }
    return Fit::wide;
}

bool run_one(IntOp1 op, Ints64 x, std::int64_t* out, std::intptr_t n) {
    for (std::intptr_t i = 0; i < n; ++i) {
        const std::int64_t v = x[i];
        if (op == IntOp1::square) {
            if (__builtin_mul_overflow(v, v, &out[i])) return false;
        } else if (v == INT64_MIN) {
            // Both the negation and the absolute value would be 2^63.
            return false;
        } else {
            out[i] = op == IntOp1::negative || v < 0 ? -v : v;
        }
    }
    return true;
}

bool run_fold(bool product, const std::vector<Ints64>& values, std::int64_t* out, std::intptr_t n) {
    for (std::intptr_t i = 0; i < n; ++i) {
        std::int64_t acc = product ? 1 : 0;
        // Partial results count too: INT64_MAX, 1, -1 fails although the full sum fits. With no
        // columns, each row gets 0 or 1.
        for (const Ints64& v : values)
            if (product ? __builtin_mul_overflow(acc, v[i], &acc) : __builtin_add_overflow(acc, v[i], &acc)) return false;
        out[i] = acc;
    }
    return true;
}

}  // namespace hlv::tableops2
