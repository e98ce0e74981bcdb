// Every native kernel over the layouts NumPy hands it: no rows, one row, an
// empty column against a single value, strided, reversed and unaligned
// views.  Each buffer holds exactly its own bytes, so a read past it is
// caught under the sanitizers; each layout must give the bits the plain
// contiguous layout gives.
#include "tableops/formula_arith.hpp"
#include "tableops/formula_program.hpp"
#include "tableops2/exact_kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace arith = hlv::tableops::arith;
namespace fused = hlv::tableops::fused;
using hlv::tableops2::Fit;
using hlv::tableops2::Ints64;
using hlv::tableops2::IntOp;
using hlv::tableops2::IntOp1;

// Where a column's elements sit: `offset` bytes into the buffer (1 leaves
// every element unaligned), `step` elements apart (-1 reversed, 0 one value
// for every row).
struct Layout {
    const char* name;
    std::intptr_t offset;
    std::intptr_t step;
};

const Layout plain{"plain", 0, 1};
// ExactPairsMarkZeroDivisorsAndStopAtWideRows picks entries 1 to 4 by index, so reordering this
// array changes which layouts it covers.
const Layout layouts[] = {plain, {"unaligned", 1, 1}, {"strided", 0, 2}, {"reversed", 0, -1}, {"unaligned strided", 3, 3}};
const Layout single{"single", 0, 0};

// One value for every row, at the layout's offset.
Layout one_of(const Layout& l) { return {l.name, l.offset, 0}; }

// A column of `count` elements of `size` bytes in a buffer of exactly the
// bytes the layout needs.
class Buffer {
public:
    Buffer(std::size_t size, std::intptr_t count, Layout l) : size_(size), count_(count) {
        const std::intptr_t span = l.step < 0 ? -l.step : l.step;
        // The last element needs only its own bytes, with no gap after it: three 8-byte elements
        // at offset 3 and step 3 take 3 + (2 * 3 + 1) * 8 = 59 bytes. With no elements just the
        // offset is allocated, so data_ then points at the buffer's end and reading even one byte
        // there is out of bounds.
        const std::intptr_t bytes = count ? l.offset + ((count - 1) * span + 1) * std::intptr_t(size) : l.offset;
        bytes_.reset(new char[bytes]);
        // Filling the block keeps the gaps between strided elements, and output rows not yet
        // written, at a defined nonzero value instead of leaving them uninitialised.
        std::memset(bytes_.get(), 0x5a, bytes);
        stride_ = l.step * std::intptr_t(size);
        // Row 0 of a reversed column is the highest element in memory. With three 8-byte elements
        // data_ starts 16 bytes in and the stride is -8, so rows 0, 1 and 2 sit at bytes 16, 8 and
        // 0.
        data_ = bytes_.get() + l.offset + (l.step < 0 && count ? (count - 1) * span * std::intptr_t(size) : 0);
    }

    // A layout of step 0 holds one value, or none: NumPy gives an empty column stride 0.
    Buffer(const std::vector<std::uint64_t>& bits, Layout l) : Buffer(8, l.step ? bits.size() : std::min<std::size_t>(bits.size(), 1), l) {
        // The bound is count_, not bits.size(): under step 0 the buffer has room for just the
        // first value, and the rest of `bits` is ignored.
        for (std::intptr_t i = 0; i < count_; ++i) std::memcpy(at(i), &bits[i], 8);
    }

    char* data() const { return data_; }
    std::intptr_t stride() const { return stride_; }
    char* at(std::intptr_t i) const { return data_ + i * stride_; }

    // Copies through memcpy because elements may be unaligned. Each element lands in a zeroed
    // 64-bit word, so one-byte comparison results carry no stray bytes into the equality check.
    // `n` must not exceed the rows the buffer was built for.
    std::vector<std::uint64_t> values(std::intptr_t n) const {
        std::vector<std::uint64_t> out(n, 0);
        for (std::intptr_t i = 0; i < n; ++i) std::memcpy(&out[i], at(i), size_);
        return out;
    }

private:
    // Owning the block through a pointer lets a Buffer be returned by value, as truth_bytes does:
    // a move hands over the heap block without relocating it, so data_ still points into it.
    std::unique_ptr<char[]> bytes_;
    std::size_t size_;
    std::intptr_t count_;
    char* data_ = nullptr;
    std::intptr_t stride_ = 0;
};

// Comparing raw bits instead of values lets a NaN equal itself and keeps 0.0 apart from -0.0. T
// may be at most 8 bytes wide, or the copy would overrun the word.
template <typename T>
std::uint64_t bits(T v) {
    std::uint64_t b = 0;
    std::memcpy(&b, &v, sizeof v);
    return b;
}

// Both edge arrays must keep the same length, ten each: a mixed int and float comparison pairs 10
// * 10 left rows with as many right rows, and the row count is taken from the left side alone.
// 2^53 + 1 is here because a double cannot hold it, so a conversion rounds it onto its neighbour
// 2^53.
const std::int64_t int_edges[] = {0, 1, -1, 7, -7, 3, std::int64_t(1) << 53, (std::int64_t(1) << 53) + 1,
                                  std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()};
const double float_edges[] = {0.0, -0.0, 1.5, -2.5, 7.0, 1e308, -1e-310,
                              std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};

std::vector<std::uint64_t> edges(char kind) {
    std::vector<std::uint64_t> out;
    if (kind == 'i')
        for (std::int64_t v : int_edges) out.push_back(bits(v));
    else
        for (double v : float_edges) out.push_back(bits(v));
    return out;
}

// Every pair of edge values: `a` repeats each value, `b` runs through them.
std::vector<std::uint64_t> pairs_left(char kind) {
    std::vector<std::uint64_t> e = edges(kind), out;
    for (std::uint64_t x : e) out.insert(out.end(), e.size(), x);
    return out;
}

// Lines up with pairs_left row by row: for edge values p and q the left side is p p q q and the
// right side p q p q, so n values give n * n rows.
std::vector<std::uint64_t> pairs_right(char kind) {
    std::vector<std::uint64_t> e = edges(kind), out;
    for (std::size_t i = 0; i < e.size(); ++i) out.insert(out.end(), e.begin(), e.end());
    return out;
}

struct KernelCase {
    arith::Op op;
    char a, b;
    bool by_zero;
};

// Lists 42 cases: 14 arithmetic ones with both operands of one kind, 2 integer divisions with
// by_zero set, 2 negations and 24 comparisons. The comparisons are the only cases that mix an
// integer with a float operand.
std::vector<KernelCase> every_kernel() {
    using arith::Op;
    std::vector<KernelCase> out;
    for (Op op : {Op::add, Op::sub, Op::mul, Op::truediv, Op::floordiv, Op::mod, Op::pow})
        for (char k : {'i', 'f'}) out.push_back({op, k, k, false});
    for (Op op : {Op::floordiv, Op::mod}) out.push_back({op, 'i', 'i', true});
    for (char k : {'i', 'f'}) out.push_back({Op::neg, k, k, false});
    for (Op op : {Op::lt, Op::le, Op::gt, Op::ge, Op::eq, Op::ne})
        for (char a : {'i', 'f'})
            for (char b : {'i', 'f'}) out.push_back({op, a, b, false});
    return out;
}

// Must match the width the kernel writes, since the output buffer is sized from it: a comparison
// yields one truth byte per row, the other operators an 8-byte number.
std::size_t out_size(const KernelCase& c) {
    return arith::is_comparison(c.op) ? 1 : 8;
}

struct Answer {
    bool fits;
    std::vector<std::uint64_t> values;

    // The values count even when `fits` is false, so a kernel that reports a misfit must still
    // leave the same output bits on every layout.
    bool operator==(const Answer& o) const { return fits == o.fits && values == o.values; }
};

// The kernel over `n` rows of `a` and `b` (each a column or a single value) laid out as given.
Answer run_kernel(const KernelCase& c, const std::vector<std::uint64_t>& a, Layout la,
                  const std::vector<std::uint64_t>& b, Layout lb, std::intptr_t n, Layout lo) {
    const arith::Kernel kernel = arith::kernel_of(c.op, c.a, c.b, c.by_zero);
    const Buffer x(a, la), y(b, lb), out(out_size(c), n, lo);
    const bool unary = c.op == arith::Op::neg;
    // A unary kernel takes its output in slot 1, so for neg both later slots point at `out`. `y`
    // is still built from `b` but is not handed to the kernel.
    char* data[3] = {x.data(), unary ? out.data() : y.data(), out.data()};
    const std::intptr_t strides[3] = {x.stride(), unary ? out.stride() : y.stride(), out.stride()};
    const bool fits = kernel(data, strides, n);
    return {fits, out.values(n)};
}

std::string name_of(const KernelCase& c, const Layout& l) {
    return "op " + std::to_string(int(c.op)) + " " + c.a + c.b + (c.by_zero ? " by zero " : " ") + l.name;
}

}  // namespace

TEST(KernelLayouts, OperatorKernelsGiveTheSameBitsOnEveryLayout) {
    for (const KernelCase& c : every_kernel()) {
        const auto a = pairs_left(c.a), b = pairs_right(c.b);
        const std::intptr_t n = a.size();
        // The contiguous run is the reference. Nothing here checks that its numbers are right,
        // only that the other layouts reproduce them bit for bit.
        const Answer want = run_kernel(c, a, plain, b, plain, n, plain);
        // a[3] is still the first edge value, since pairs_left repeats each one ten times: 0 or
        // 0.0. b[3] below is the fourth edge value, 7 or -2.5, so the single right operand is a
        // nonzero divisor.
        const Answer one_a = run_kernel(c, {a[3]}, single, b, plain, n, plain);
        const Answer one_b = run_kernel(c, a, plain, {b[3]}, single, n, plain);
        for (const Layout& l : layouts) {
            SCOPED_TRACE(name_of(c, l));
            EXPECT_EQ(run_kernel(c, a, l, b, l, n, l), want);
            // This run and the next put one operand in the odd layout beside a contiguous one, so
            // a kernel cannot pass by assuming that both operands share a stride.
            EXPECT_EQ(run_kernel(c, a, l, b, plain, n, plain), want);
            EXPECT_EQ(run_kernel(c, a, plain, b, l, n, l), want);
            // one_of keeps the layout's offset, so the single value is itself unaligned when the
            // column is.
            EXPECT_EQ(run_kernel(c, {a[3]}, one_of(l), b, l, n, l), one_a);
            EXPECT_EQ(run_kernel(c, a, l, {b[3]}, one_of(l), n, l), one_b);
        }
    }
}

TEST(KernelLayouts, OperatorKernelsOnNoRowsAndOneRow) {
    for (const KernelCase& c : every_kernel()) {
        const auto a = edges(c.a), b = edges(c.b);
        for (const Layout& l : layouts) {
            SCOPED_TRACE(name_of(c, l));
            // An empty column against a single value has no rows: nothing is read or written.
            EXPECT_EQ(run_kernel(c, {}, l, {b[2]}, one_of(l), 0, l), (Answer{true, {}}));
            EXPECT_EQ(run_kernel(c, {a[2]}, one_of(l), {}, l, 0, l), (Answer{true, {}}));
            EXPECT_EQ(run_kernel(c, {}, l, {}, l, 0, l), (Answer{true, {}}));
            // Here both sides are empty but one has stride 0, so a kernel that takes stride 0 to
            // mean a readable value and loads it before checking `n` reads past the buffer.
            EXPECT_EQ(run_kernel(c, {}, l, {}, one_of(l), 0, l), (Answer{true, {}}));
            EXPECT_EQ(run_kernel(c, {}, one_of(l), {}, l, 0, l), (Answer{true, {}}));
            // One row of -1 against -7 for integers, or 1.5 against 7.0 for floats. The later runs
            // give one side stride 0, which must not change the answer when there is a single row.
            const Answer one = run_kernel(c, {a[2]}, plain, {b[4]}, plain, 1, plain);
            EXPECT_EQ(run_kernel(c, {a[2]}, l, {b[4]}, l, 1, l), one);
            EXPECT_EQ(run_kernel(c, {a[2]}, one_of(l), {b[4]}, l, 1, l), one);
            EXPECT_EQ(run_kernel(c, {a[2]}, l, {b[4]}, one_of(l), 1, l), one);
        }
    }
}

namespace {

struct Exact {
    Fit fit;
    std::vector<std::int64_t> values;
    std::vector<std::uint8_t> none;

    bool operator==(const Exact& o) const { return fit == o.fit && values == o.values && none == o.none; }
};

Exact exact_pair(IntOp op, const std::vector<std::uint64_t>& a, Layout la, const std::vector<std::uint64_t>& b,
                 Layout lb) {
    // The lengths must be equal, or one of them 1. Otherwise broadcast_rows gives -1, which cannot
    // size the vectors below.
    const std::intptr_t n = hlv::tableops2::broadcast_rows(a.size(), b.size());
    // A single value spreads over every row, as math_exact reads one.
    const Buffer x(a, a.size() == 1 ? one_of(la) : la), y(b, b.size() == 1 ? one_of(lb) : lb);
    // Both vectors start at zero, so any row the kernel leaves unwritten compares as 0 and
    // unmarked.
    Exact e{Fit::int64, std::vector<std::int64_t>(n), std::vector<std::uint8_t>(n)};
    e.fit = hlv::tableops2::run_pair(op, {x.data(), x.stride()}, {y.data(), y.stride()}, e.values.data(), e.none.data(), n);
    // A wide row stops the loop: what lies past it is not an answer.
    if (e.fit == Fit::wide) e.values.clear(), e.none.clear();
    return e;
}

const IntOp int_ops[] = {IntOp::add, IntOp::subtract, IntOp::multiply, IntOp::power,
                         IntOp::quotient, IntOp::remainder, IntOp::gcd, IntOp::lcm};

// Small values, so that each op has rows that fit beside a zero divisor.
std::vector<std::uint64_t> small_ints() {
    std::vector<std::uint64_t> out;
    for (std::int64_t v : {5, -3, 0, 2, -1, 9}) out.push_back(bits(v));
    return out;
}

}  // namespace

TEST(KernelLayouts, ExactPairsBroadcastAsNumPy) {
    struct Rows {
        std::intptr_t nx, ny, n;
    };
    // A length of 1 stretches to the other length, even to 0, so 0 against 1 gives no rows. Other
    // unequal lengths give -1, including 0 against 2.
    for (const Rows& r : {Rows{0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {1, 1, 1}, {4, 1, 4}, {1, 4, 4}, {4, 4, 4},
                          {2, 3, -1}, {0, 2, -1}, {2, 0, -1}})
        EXPECT_EQ(hlv::tableops2::broadcast_rows(r.nx, r.ny), r.n) << r.nx << " against " << r.ny;
}

TEST(KernelLayouts, ExactPairsGiveTheSameAnswersOnEveryLayout) {
    const auto a = pairs_left('i'), b = pairs_right('i');
    std::vector<std::uint64_t> small_a, small_b;
    for (std::uint64_t x : small_ints())
        for (std::uint64_t y : small_ints()) small_a.push_back(x), small_b.push_back(y);
    for (IntOp op : int_ops) {
        // The edge pairs include sums and products beyond int64, where exact_pair drops the values
        // and only the fit is compared. The 36 small pairs are there so that row values and
        // zero-divisor marks get compared too.
        for (const auto& [x, y] : {std::pair{a, b}, std::pair{small_a, small_b}}) {
            const Exact want = exact_pair(op, x, plain, y, plain);
            const Exact one_x = exact_pair(op, {x[3]}, plain, y, plain);
            const Exact one_y = exact_pair(op, x, plain, {y[3]}, plain);
            for (const Layout& l : layouts) {
                SCOPED_TRACE(std::string(l.name) + " op " + std::to_string(int(op)));
                EXPECT_EQ(exact_pair(op, x, l, y, l), want);
                EXPECT_EQ(exact_pair(op, {x[3]}, l, y, l), one_x);
                EXPECT_EQ(exact_pair(op, x, l, {y[3]}, l), one_y);
                EXPECT_EQ(exact_pair(op, {}, l, {y[3]}, l), (Exact{Fit::int64, {}, {}}));
                EXPECT_EQ(exact_pair(op, {x[3]}, l, {}, l), (Exact{Fit::int64, {}, {}}));
            }
        }
    }
}

TEST(KernelLayouts, ExactPairsMarkZeroDivisorsAndStopAtWideRows) {
    const std::vector<std::uint64_t> x = {bits<std::int64_t>(7), bits<std::int64_t>(-7), bits<std::int64_t>(8)};
    const std::vector<std::uint64_t> y = {bits<std::int64_t>(2), bits<std::int64_t>(0), bits<std::int64_t>(-3)};
    // The remainder takes the divisor's sign: 8 against -3 gives 8 - (-3 * -3) = -1. The zero
    // divisor in row 1 sets its mark, leaves 0 as the value and turns the whole fit to none, while
    // the rows around it keep their answers.
    EXPECT_EQ(exact_pair(IntOp::remainder, x, layouts[1], y, layouts[2]), (Exact{Fit::none, {1, 0, -1}, {0, 1, 0}}));
    // The quotient cuts toward zero, so 8 / -3 = -2.67 gives -2, not the floor -3. It therefore
    // does not pair with the remainder above: -2 * -3 + -1 is 5, not 8.
    EXPECT_EQ(exact_pair(IntOp::quotient, x, layouts[3], y, layouts[4]), (Exact{Fit::none, {3, 0, -2}, {0, 1, 0}}));
    const std::vector<std::uint64_t> big = {bits(std::numeric_limits<std::int64_t>::max())};
    // The single maximum spreads over the three rows of `x`, and row 0 already leaves int64 by
    // adding 7.
    EXPECT_EQ(exact_pair(IntOp::add, big, layouts[1], x, layouts[1]).fit, Fit::wide);
}

TEST(KernelLayouts, ExactSingleColumnsAndFoldsOnEveryLayout) {
    const auto a = edges('i');
    const std::intptr_t n = a.size();
    for (const IntOp1 op : {IntOp1::absolute, IntOp1::negative, IntOp1::square}) {
        std::vector<std::int64_t> want(n), got(n);
        const Buffer plain_x(a, plain);
        // Only the first three edges, 0, 1 and -1, are run here, since each op keeps them within
        // int64. `got` still has room for all n rows because the last run in the loop covers the
        // full column.
        const bool fits = hlv::tableops2::run_one(op, {plain_x.data(), plain_x.stride()}, want.data(), 3);
        for (const Layout& l : layouts) {
            const Buffer x(a, l), empty({}, l);
            EXPECT_EQ(hlv::tableops2::run_one(op, {x.data(), x.stride()}, got.data(), 3), fits) << l.name;
            EXPECT_EQ(std::vector<std::int64_t>(got.begin(), got.begin() + 3), std::vector<std::int64_t>(want.begin(), want.begin() + 3));
            EXPECT_TRUE(hlv::tableops2::run_one(op, {empty.data(), empty.stride()}, got.data(), 0));
            // The extremes leave int64 in every op.
            EXPECT_FALSE(hlv::tableops2::run_one(op, {x.data(), x.stride()}, got.data(), n)) << l.name;
        }
    }
    const std::vector<std::uint64_t> x = {bits<std::int64_t>(2), bits<std::int64_t>(-3), bits<std::int64_t>(5)};
    for (const Layout& l : layouts) {
        const Buffer col(x, l), one({bits<std::int64_t>(10)}, single), empty({}, l);
        const std::vector<Ints64> values = {{col.data(), col.stride()}, {one.data(), 0}, {col.data(), col.stride()}};
        std::vector<std::int64_t> out(3);
        // The first argument picks the fold, false for a sum and true for a product. Row 0 is 2 +
        // 10 + 2 = 14 and then 2 * 10 * 2 = 40; the middle operand has stride 0 and gives 10 to
        // every row.
        ASSERT_TRUE(hlv::tableops2::run_fold(false, values, out.data(), 3)) << l.name;
        EXPECT_EQ(out, (std::vector<std::int64_t>{14, 4, 20}));
        ASSERT_TRUE(hlv::tableops2::run_fold(true, values, out.data(), 3));
        EXPECT_EQ(out, (std::vector<std::int64_t>{40, 90, 250}));
        EXPECT_TRUE(hlv::tableops2::run_fold(true, {{empty.data(), empty.stride()}, {one.data(), 0}}, out.data(), 0));
        const Buffer big({bits(std::numeric_limits<std::int64_t>::max())}, single);
        // Row 0 adds 2 to the int64 maximum, so the fold must report failure.
        EXPECT_FALSE(hlv::tableops2::run_fold(false, {{col.data(), col.stride()}, {big.data(), 0}}, out.data(), 3));
    }
}

namespace {

using fused::Dtype;
using fused::SlotKind;

// IF(cond, x, -1.0), read straight from a column of truth bytes and a float column.
fused::Program where_program() {
    fused::Program p;
    // The code names slots by position: `where` reads slots 0, 1 and 2 and writes slot 3. The last
    // number of a column slot picks the input in the order run_fused receives them, truth bytes
    // first.
    p.slots = {{SlotKind::column, Dtype::b8, 0}, {SlotKind::column, Dtype::f64, 1},
               {SlotKind::constant, Dtype::f64, 0}, {SlotKind::result, Dtype::f64, 0}};
    p.constants = {bits(-1.0)};
    p.code = {{fused::OpKind::where, {0, 1, 2}, 3}};
    return p;
}

fused::Program cast_program(Dtype from, Dtype to) {
    fused::Program p;
    p.slots = {{SlotKind::column, from, 0}, {SlotKind::result, to, 0}};
    p.code = {{fused::OpKind::cast, {0}, 1}};
    return p;
}

Buffer truth_bytes(const std::vector<std::uint8_t>& truth, Layout l) {
    Buffer b(1, l.step ? truth.size() : std::min<std::size_t>(truth.size(), 1), l);
    for (std::size_t i = 0; i < truth.size(); ++i) *b.at(i) = static_cast<char>(truth[i]);
    return b;
}

// Only the inputs vary in layout; the output is a contiguous run of 8-byte words, so the program's
// result type must be 8 bytes wide, as f64 and i64 are.
std::vector<std::uint64_t> run_fused(const fused::Program& p, const std::vector<const Buffer*>& in, std::intptr_t n) {
    std::vector<fused::Column> columns;
    for (const Buffer* b : in) columns.push_back({b->data(), b->stride()});
    std::vector<std::uint64_t> out(n);
    EXPECT_TRUE(fused::run(p, columns, reinterpret_cast<char*>(out.data()), n, 1));
    return out;
}

}  // namespace

TEST(KernelLayouts, FusedCastsAndSelectionsOnEveryLayout) {
    // Past one block of rows; a truth byte other than 1 is true, as NumPy reads it.
    std::vector<std::uint8_t> cond;
    std::vector<std::uint64_t> ints, floats;
    for (int i = 0; i < 2500; ++i) {
        // Truth bytes cycle through 0, 1 and 2, so a test for equality with 1 would get every
        // third row wrong.
        cond.push_back(i % 3 == 0 ? 0 : i % 3 == 1 ? 1 : 2);
        ints.push_back(bits<std::int64_t>(i * 7 - 9000));
        floats.push_back(bits(i * 0.25 - 3));
    }
    const std::intptr_t n = cond.size();
    const Buffer c = truth_bytes(cond, plain), x(floats, plain), i(ints, plain);
    const auto where = run_fused(where_program(), {&c, &x}, n);
    const auto to_float = run_fused(cast_program(Dtype::i64, Dtype::f64), {&i}, n);
    const auto truth_float = run_fused(cast_program(Dtype::b8, Dtype::f64), {&c}, n);
    const auto truth_int = run_fused(cast_program(Dtype::b8, Dtype::i64), {&c}, n);
    // The contiguous results are checked against values worked out here before they serve as the
    // reference for the other layouts. The integers run from -9000 to 8493, which a double holds
    // exactly.
    for (std::intptr_t r = 0; r < n; ++r) {
        ASSERT_EQ(where[r], cond[r] ? floats[r] : bits(-1.0)) << r;
        ASSERT_EQ(to_float[r], bits(double(r * 7 - 9000))) << r;
        ASSERT_EQ(truth_float[r], bits(cond[r] ? 1.0 : 0.0)) << r;
        ASSERT_EQ(truth_int[r], bits<std::int64_t>(cond[r] ? 1 : 0)) << r;
    }
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const Buffer lc = truth_bytes(cond, l), lx(floats, l), li(ints, l);
        EXPECT_EQ(run_fused(where_program(), {&lc, &x}, n), where);
        EXPECT_EQ(run_fused(where_program(), {&c, &lx}, n), where);
        EXPECT_EQ(run_fused(cast_program(Dtype::i64, Dtype::f64), {&li}, n), to_float);
        EXPECT_EQ(run_fused(cast_program(Dtype::b8, Dtype::f64), {&lc}, n), truth_float);
        EXPECT_EQ(run_fused(cast_program(Dtype::b8, Dtype::i64), {&lc}, n), truth_int);
        // cond[2] is the byte 2, so the one-row selection must take floats[2], which is 2 * 0.25 -
        // 3 = -2.5, and not the constant -1.0.
        const Buffer one_c = truth_bytes({cond[2]}, l), one_x({floats[2]}, l), empty_c = truth_bytes({}, l), empty_x({}, l);
        EXPECT_EQ(run_fused(where_program(), {&one_c, &one_x}, 1), std::vector<std::uint64_t>{floats[2]});
        EXPECT_EQ(run_fused(where_program(), {&empty_c, &empty_x}, 0), std::vector<std::uint64_t>{});
    }
}
