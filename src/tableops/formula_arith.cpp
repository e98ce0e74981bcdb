/*
 * Picks the block kernel for an operator and its operand kinds, turning runtime values into
 * template instantiations. The caller has to size the output for the choice: comparisons write one
 * byte a row, while true division and the by_zero kernels write doubles even for integers.
 */
#include "tableops/formula_arith.hpp"

namespace hlv::tableops::arith {

namespace {

template <Op OP>
Kernel comparison(char a, char b) {
    if (a == 'i' && b == 'i') return compare_kernel<OP, std::int64_t, std::int64_t>;
    if (a == 'f' && b == 'f') return compare_kernel<OP, double, double>;
    if (a == 'i') return compare_kernel<OP, std::int64_t, double>;
    return compare_kernel<OP, double, std::int64_t>;
}

// int_op has no true division and would report failure on every row, hence the separate kernel
// with double output.
template <Op OP>
Kernel arithmetic(char a) {
    if (a == 'f') return float_kernel<OP>;
    if constexpr (OP == Op::truediv) return int_truediv_kernel;
    else return int_kernel<OP>;
}

}  // namespace

Kernel kernel_of(Op op, char a, char b, bool by_zero) {
    // Handled before the kinds are compared, since `b` means nothing for one operand.
    if (op == Op::neg) return a == 'f' ? float_kernel<Op::neg> : int_kernel<Op::neg>;
    if (!is_comparison(op) && a != b) return nullptr;
    // With by_zero, 7 // 2 is stored as 3.0 and 7 // 0 as NaN; the plain integer kernel returns
    // false on a zero divisor.
    if (by_zero && a == 'i') {
        if (op == Op::floordiv) return int_by_zero_kernel<Op::floordiv>;
        if (op == Op::mod) return int_by_zero_kernel<Op::mod>;
    }
    switch (op) {
    case Op::add: return arithmetic<Op::add>(a);
    case Op::sub: return arithmetic<Op::sub>(a);
    case Op::mul: return arithmetic<Op::mul>(a);
    case Op::truediv: return arithmetic<Op::truediv>(a);
    case Op::floordiv: return arithmetic<Op::floordiv>(a);
    case Op::mod: return arithmetic<Op::mod>(a);
    case Op::pow: return arithmetic<Op::pow>(a);
    case Op::lt: return comparison<Op::lt>(a, b);
    case Op::le: return comparison<Op::le>(a, b);
    case Op::gt: return comparison<Op::gt>(a, b);
    case Op::ge: return comparison<Op::ge>(a, b);
    case Op::eq: return comparison<Op::eq>(a, b);
    case Op::ne: return comparison<Op::ne>(a, b);
    default: return nullptr;
    }
}

}  // namespace hlv::tableops::arith
