// The arithmetic and comparisons of formula operators over blocks of numbers.
//
// One set of element rules, used by the operators on single values, by the
// operators over whole NumPy columns and by the fused evaluator, so every road
// gives the same bits: integers never wrap (a kernel that would wrap stops and
// the caller takes exact Python ints), x / 0 is an infinity or NaN, a floor
// quotient or remainder by zero is NaN, and an integer meets a float exactly.
#pragma once

#include "common/raw_values.hpp"
#include "common/vector_clones.hpp"

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace hlv::tableops::arith {

enum class Op : std::uint8_t { add, sub, mul, truediv, floordiv, mod, pow, neg, lt, le, gt, ge, eq, ne };

inline bool is_comparison(Op op) { return op >= Op::lt; }

// Floor division and remainder of floats, as Python's float_divmod: the
// quotient rounds to the nearest whole number below, the remainder takes the
// divisor's sign.  A zero divisor gives NaN.
inline double float_floordiv(double a, double b) {
    if (b == 0.0) return NAN;
    const double mod = std::fmod(a, b);
    double div = (a - mod) / b;
    if (mod != 0.0 && ((b < 0) != (mod < 0))) div -= 1.0;
    if (div == 0.0) return std::copysign(0.0, a / b);
    double floordiv = std::floor(div);
    if (div - floordiv > 0.5) floordiv += 1.0;
    return floordiv;
}

inline double float_mod(double a, double b) {
    if (b == 0.0) return NAN;
    double mod = std::fmod(a, b);
    if (mod != 0.0) {
        if ((b < 0) != (mod < 0)) mod += b;
    } else {
        mod = std::copysign(0.0, b);
    }
    return mod;
}

inline double float_op(Op op, double a, double b) {
    switch (op) {
    case Op::add: return a + b;
    case Op::sub: return a - b;
    case Op::mul: return a * b;
    case Op::truediv: return a / b;
    case Op::floordiv: return float_floordiv(a, b);
    case Op::mod: return float_mod(a, b);
    // A missing operand stays missing, though IEEE makes 1 ** NaN and NaN ** 0 one.
    case Op::pow: return std::isnan(a) || std::isnan(b) ? NAN : std::pow(a, b);
    case Op::neg: return -a;
    default: return NAN;
    }
}

// An integer operation that fits 64 bits: false where it would not (or where
// the exact answer is no integer: a zero divisor, a negative exponent).
inline bool int_op(Op op, std::int64_t a, std::int64_t b, std::int64_t& out) {
    switch (op) {
    case Op::add: return !__builtin_add_overflow(a, b, &out);
    case Op::sub: return !__builtin_sub_overflow(a, b, &out);
    case Op::mul: return !__builtin_mul_overflow(a, b, &out);
    case Op::neg: return !__builtin_sub_overflow(std::int64_t(0), a, &out);
    case Op::floordiv: {
        if (b == 0 || (b == -1 && a == INT64_MIN)) return false;
        const std::int64_t q = a / b;
        out = (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
        return true;
    }
    case Op::mod: {
        if (b == 0) return false;
        if (b == -1) return out = 0, true;
        const std::int64_t r = a % b;
        out = (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
        return true;
    }
    case Op::pow: {
        if (b < 0) return false;
        std::int64_t result = 1, base = a;
        for (std::int64_t e = b; e; e >>= 1) {
            if ((e & 1) && __builtin_mul_overflow(result, base, &result)) return false;
            if (e > 1 && __builtin_mul_overflow(base, base, &base)) {
                // The square is needed only while bits remain; |base| > 1 then overflows the result too.
                return false;
            }
        }
        out = result;
        return true;
    }
    default: return false;
    }
}

// Every int64 up to this magnitude is a double exactly.
constexpr std::int64_t exact_in_double = std::int64_t(1) << 53;

inline bool exact_double(std::int64_t v) { return v >= -exact_in_double && v <= exact_in_double; }

template <typename T>
inline bool compare_same(Op op, T a, T b) {
    switch (op) {
    case Op::lt: return a < b;
    case Op::le: return a <= b;
    case Op::gt: return a > b;
    case Op::ge: return a >= b;
    case Op::eq: return a == b;
    case Op::ne: return a != b;
    default: return false;
    }
}

// Comparisons: NaN is unordered (only "not equal" holds), and an integer
// meets a float by value, as Python compares them: through a double where
// the integer is one exactly, else through long double, which holds every
// int64 and every double exactly.
template <typename A, typename B>
inline bool compare(Op op, A a, B b) {
    if constexpr (std::is_same_v<A, B>) {
        return compare_same(op, a, b);
    } else {
        const std::int64_t i = std::is_same_v<A, std::int64_t> ? static_cast<std::int64_t>(a) : static_cast<std::int64_t>(b);
        if (exact_double(i)) return compare_same(op, static_cast<double>(a), static_cast<double>(b));
        return compare_same(op, static_cast<long double>(a), static_cast<long double>(b));
    }
}

// A block kernel: inputs then the output, strides in bytes (0 for one value
// spread over the rows).  False when the block needs the exact path.
using Kernel = bool (*)(char* const* data, const std::intptr_t* strides, std::intptr_t n);

// `f(a, b, out)` over the rows, false when any row asks for the exact path.
// Inlined into each kernel, so that the kernel's vector clones hold its loops.
// Rows side by side and single values (stride 0) get loops of their own that
// the compiler vectorises; a single value is read once, and only when there
// are rows to read it for.
template <typename A, typename B, typename O, bool A_ROWS, bool B_ROWS, typename F>
[[gnu::always_inline]] inline bool side_by_side(const char* __restrict a, const char* __restrict b, char* __restrict o, std::intptr_t n, F f) {
    if (n <= 0) return true;
    const A a0 = load<A>(a);
    const B b0 = load<B>(b);
    bool fits = true;
    for (std::intptr_t i = 0; i < n; ++i) {
        O v{};
        fits &= f(A_ROWS ? load<A>(a + i * sizeof(A)) : a0, B_ROWS ? load<B>(b + i * sizeof(B)) : b0, v);
        store(o + i * sizeof(O), v);
    }
    return fits;
}

template <typename A, typename B, typename O, typename F>
[[gnu::always_inline]] inline bool each_row(const char* a, std::intptr_t sa, const char* b, std::intptr_t sb, char* o, std::intptr_t so,
              std::intptr_t n, F f) {
    const bool plain = (sa == sizeof(A) || sa == 0) && (sb == sizeof(B) || sb == 0) && so == sizeof(O);
    if (plain && sa && sb) return side_by_side<A, B, O, true, true>(a, b, o, n, f);
    if (plain && sa) return side_by_side<A, B, O, true, false>(a, b, o, n, f);
    if (plain && sb) return side_by_side<A, B, O, false, true>(a, b, o, n, f);
    const Strided<A> as{a, sa};
    const Strided<B> bs{b, sb};
    bool fits = true;
    for (std::intptr_t i = 0; i < n; ++i) {
        O v{};
        fits &= f(as[i], bs[i], v);
        store(o + i * so, v);
    }
    return fits;
}

// Binary kernels read (a, b, out); unary ones (a, out), given `a` twice.
template <Op OP, typename A, typename B, typename O, typename F>
[[gnu::always_inline]] inline bool rows_of(char* const* d, const std::intptr_t* s, std::intptr_t n, F f) {
    if (OP == Op::neg) return each_row<A, B, O>(d[0], s[0], d[0], s[0], d[1], s[1], n, f);
    return each_row<A, B, O>(d[0], s[0], d[1], s[1], d[2], s[2], n, f);
}

template <Op OP>
HLV_VECTOR_CLONES bool float_kernel(char* const* d, const std::intptr_t* s, std::intptr_t n) {
    return rows_of<OP, double, double, double>(d, s, n, [](double a, double b, double& o) {
        o = float_op(OP, a, b);
        return true;
    });
}

template <Op OP>
HLV_VECTOR_CLONES bool int_kernel(char* const* d, const std::intptr_t* s, std::intptr_t n) {
    return rows_of<OP, std::int64_t, std::int64_t, std::int64_t>(
        d, s, n, [](std::int64_t a, std::int64_t b, std::int64_t& o) { return int_op(OP, a, b, o); });
}

// A floor quotient or remainder of integers where some divisor is zero:
// floats, NaN at the zeros, as the exact path's values read as one column.
template <Op OP>
HLV_VECTOR_CLONES bool int_by_zero_kernel(char* const* d, const std::intptr_t* s, std::intptr_t n) {
    return rows_of<OP, std::int64_t, std::int64_t, double>(d, s, n, [](std::int64_t a, std::int64_t b, double& o) {
        std::int64_t v = 0;
        const bool fits = b == 0 || int_op(OP, a, b, v);
        o = b == 0 ? double(NAN) : static_cast<double>(v);
        return fits;
    });
}

// Integers divided: exact operands give the correctly rounded quotient;
// larger ones are Python's to divide.
HLV_VECTOR_CLONES inline bool int_truediv_kernel(char* const* d, const std::intptr_t* s, std::intptr_t n) {
    return rows_of<Op::truediv, std::int64_t, std::int64_t, double>(
        d, s, n, [](std::int64_t a, std::int64_t b, double& o) {
            o = static_cast<double>(a) / static_cast<double>(b);
            return exact_double(a) & exact_double(b);
        });
}

template <Op OP, typename A, typename B>
HLV_VECTOR_CLONES bool compare_kernel(char* const* d, const std::intptr_t* s, std::intptr_t n) {
    return rows_of<OP, A, B, std::uint8_t>(d, s, n, [](A a, B b, std::uint8_t& o) {
        o = compare(OP, a, b);
        return true;
    });
}

// The kernel of `op` over inputs of these kinds ('i' int64, 'f' float64; for
// one operand `b` is ignored), or null.  Arithmetic takes two of a kind;
// comparisons any pair.  `by_zero` picks the integer floor quotient or
// remainder that gives NaN at zero divisors.
Kernel kernel_of(Op op, char a, char b, bool by_zero = false);

}  // namespace hlv::tableops::arith
