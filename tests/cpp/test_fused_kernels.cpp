/*
 * Runs small hand-built programs through the fused kernels and compares each result with values
 * worked out by hand. A program lists its slots, and each instruction names the slots it reads and
 * the one it writes. The columns are passed to run separately, so one program can serve many
 * inputs. A false return from run means that it declined to give an answer, which several tests
 * provoke on purpose.
 */
#include "tableops/formula_program.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

using namespace hlv::tableops::fused;

namespace {

// A strided loop of NumPy's shape: out = in0 + in1 over doubles.
int add_loop(void*, char* const* d, const std::intptr_t* n, const std::intptr_t* s, void*) {
    // n[0] is the number of rows and s holds the byte steps of the two inputs and the output.
    // Copying through memcpy keeps the access valid for unaligned addresses.
    for (std::intptr_t i = 0; i < n[0]; ++i) {
        double a, b;
        std::memcpy(&a, d[0] + i * s[0], 8);
        std::memcpy(&b, d[1] + i * s[1], 8);
        const double r = a + b;
        std::memcpy(d[2] + i * s[2], &r, 8);
    }
    return 0;
}

int divide_loop(void*, char* const* d, const std::intptr_t* n, const std::intptr_t* s, void*) {
    for (std::intptr_t i = 0; i < n[0]; ++i) {
        double a, b;
        std::memcpy(&a, d[0] + i * s[0], 8);
        std::memcpy(&b, d[1] + i * s[1], 8);
        // The volatile store makes the compiler carry out each division at run time, so that 0/0
        // really raises the floating-point flag that the check_fp test depends on.
        volatile double r = a / b;
        const double out = r;
        std::memcpy(d[2] + i * s[2], &out, 8);
    }
    return 0;
}

// Constants are held as 64-bit words whatever their dtype, so a double goes in by its bit pattern
// and not by its value.
std::uint64_t bits(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

Column column(const void* data, std::intptr_t stride) { return {static_cast<const char*>(data), stride}; }

// out = (double)col0 + 0.5, the int64 column read with `stride` bytes between values.
Program cast_and_add() {
    // The last number of a slot is its index within its kind, while the instructions use positions
    // in this list: the cast reads slot 0 into scratch slot 1, and add_loop reads slots 1 and 2
    // into slot 3. An input of -5 becomes -5.0 and then -4.5.
    Program p;
    p.slots = {{SlotKind::column, Dtype::i64, 0}, {SlotKind::scratch, Dtype::f64, 0},
               {SlotKind::constant, Dtype::f64, 0}, {SlotKind::result, Dtype::f64, 0}};
    p.constants = {bits(0.5)};
    p.code = {{OpKind::cast, {0}, 1}, {OpKind::ufunc, {1, 2}, 3, add_loop}};
    p.scratch_buffers = 1;
    return p;
}

}  // namespace

TEST(FusedKernels, BlocksAndThreadsCoverEveryRowOnce) {
    // The sizes lie just below, at and just above 1024, plus one large odd count that does not
    // divide evenly among the threads.
    for (std::intptr_t rows : {1, 1023, 1024, 1025, 300001}) {
        std::vector<std::int64_t> in(rows);
        std::iota(in.begin(), in.end(), -5);
        for (int threads : {1, 3, 8}) {
            // Each right answer ends in .5, so a row left at -1.0 shows that it was skipped.
            std::vector<double> out(rows, -1.0);
            ASSERT_TRUE(run(cast_and_add(), {column(in.data(), 8)}, reinterpret_cast<char*>(out.data()), rows, threads));
            for (std::intptr_t i = 0; i < rows; ++i) ASSERT_EQ(out[i], static_cast<double>(in[i]) + 0.5) << i;
        }
    }
}

TEST(FusedKernels, StridedColumnsAreReadInPlace) {
    std::vector<std::int64_t> in = {1, 100, 2, 200, 3, 300};
    std::vector<double> out(3);
    // A step of 16 bytes over 8-byte values passes over every second one, so 100, 200 and 300 must
    // not appear.
    ASSERT_TRUE(run(cast_and_add(), {column(in.data(), 16)}, reinterpret_cast<char*>(out.data()), 3, 1));
    EXPECT_EQ(out, (std::vector<double>{1.5, 2.5, 3.5}));
}

TEST(FusedKernels, WhereReadsConditionsAsNumPyDoes) {
    // Not zero is true: NaN is true, -0.0 is false.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> cond = {1.0, 0.0, -0.0, nan, -2.0};
    std::vector<double> a = {10, 11, 12, 13, 14};
    Program p;
    p.slots = {{SlotKind::column, Dtype::f64, 0}, {SlotKind::column, Dtype::f64, 1},
               {SlotKind::constant, Dtype::f64, 0}, {SlotKind::result, Dtype::f64, 0}};
    p.constants = {bits(-1.0)};
    // The inputs are the condition, the value where it is true and the value where it is false.
    // Rows 0, 3 and 4 take 10, 13 and 14 from the second column; the two zeros take -1.
    p.code = {{OpKind::where, {0, 1, 2}, 3}};
    std::vector<double> out(5);
    ASSERT_TRUE(run(p, {column(cond.data(), 8), column(a.data(), 8)}, reinterpret_cast<char*>(out.data()), 5, 1));
    EXPECT_EQ(out, (std::vector<double>{10, -1, -1, 13, 14}));
}

TEST(FusedKernels, BoolsCastAndSelectAsBytes) {
    std::vector<std::uint8_t> cond = {1, 0, 1};
    Program p;
    p.slots = {{SlotKind::column, Dtype::b8, 0}, {SlotKind::scratch, Dtype::i64, 0},
               {SlotKind::constant, Dtype::i64, 0}, {SlotKind::result, Dtype::i64, 0}};
    p.constants = {static_cast<std::uint64_t>(-7)};
    // Slot 0 is used twice, as the source of the cast and as the condition. A true row yields its
    // own cast value 1, a false one the constant -7.
    p.code = {{OpKind::cast, {0}, 1}, {OpKind::where, {0, 1, 2}, 3}};
    p.scratch_buffers = 1;
    std::vector<std::int64_t> out(3);
    ASSERT_TRUE(run(p, {column(cond.data(), 1)}, reinterpret_cast<char*>(out.data()), 3, 1));
    EXPECT_EQ(out, (std::vector<std::int64_t>{1, -7, 1}));
}

TEST(FusedKernels, IntegerKernelsBailOutWhereInt64CannotAnswer) {
    std::vector<std::int64_t> a(5000, 3), b(5000, 7);
    Program p;
    p.slots = {{SlotKind::column, Dtype::i64, 0}, {SlotKind::column, Dtype::i64, 1},
               {SlotKind::result, Dtype::i64, 0}};
    Instr k{OpKind::kernel, {0, 1}, 2};
    k.kernel = hlv::tableops::arith::kernel_of(hlv::tableops::arith::Op::mul, 'i', 'i');
    p.code = {k};
    std::vector<std::int64_t> out(5000);
    const std::vector<Column> in = {column(a.data(), 8), column(b.data(), 8)};
    ASSERT_TRUE(run(p, in, reinterpret_cast<char*>(out.data()), 5000, 4));
    EXPECT_EQ(out[4999], 21);
    // About half the int64 maximum times 7 does not fit in 64 bits. A single such row, far from
    // the start, must make the whole run return false.
    a[4321] = std::numeric_limits<std::int64_t>::max() / 2;
    EXPECT_FALSE(run(p, in, reinterpret_cast<char*>(out.data()), 5000, 4));
    // The large value is put back first, so that only the zero divisor in row 17 can cause the
    // second refusal.
    a[4321] = 3;
    b[17] = 0;
    p.code[0].kernel = hlv::tableops::arith::kernel_of(hlv::tableops::arith::Op::floordiv, 'i', 'i');
    EXPECT_FALSE(run(p, in, reinterpret_cast<char*>(out.data()), 5000, 4));
}

TEST(FusedKernels, FloatingPointFlagsBailOutOnlyWhereNumPyWouldWarn) {
    std::vector<double> x = {1.0, 2.0, 0.0};
    Program p;
    // Both slots read column 0, so each row is divided by itself: 1, 1 and, for 0/0, NaN. Without
    // check_fp the NaN is delivered as a result; with it the same run returns false.
    p.slots = {{SlotKind::column, Dtype::f64, 0}, {SlotKind::column, Dtype::f64, 0},
               {SlotKind::result, Dtype::f64, 0}};
    p.code = {{OpKind::ufunc, {0, 1}, 2, divide_loop}};
    std::vector<double> out(3);
    EXPECT_TRUE(run(p, {column(x.data(), 8)}, reinterpret_cast<char*>(out.data()), 3, 1));
    EXPECT_TRUE(std::isnan(out[2]));
    p.code[0].check_fp = true;
    EXPECT_FALSE(run(p, {column(x.data(), 8)}, reinterpret_cast<char*>(out.data()), 3, 1));
}

TEST(FusedKernels, OneThreadForSmallFrames) {
    EXPECT_EQ(threads_for(10000), 1);
    // Only a lower bound is tested, so the test also holds on a machine with one core.
    EXPECT_GE(threads_for(100000000), 1);
}
