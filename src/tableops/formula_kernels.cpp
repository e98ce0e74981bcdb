// Running a fused program: blocks of rows small enough that every scratch
// slot stays in cache, spread over threads, without the interpreter.
#include "common/raw_values.hpp"
#include "common/vector_clones.hpp"
#include "tableops/formula_program.hpp"
#include "tableops/formula_threads.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cstring>
#include <memory>
#include <thread>
#include <type_traits>

namespace hlv::tableops::fused {

namespace {

constexpr std::intptr_t block_rows = 1024;
// Below this many rows a thread of its own does not pay for its start.
constexpr std::intptr_t rows_per_thread = 1 << 16;
constexpr int fp_warnings = FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID;
// Scratch buffers one after another, each a few cache lines past a multiple
// of 4 KiB from the last: buffers 4 KiB apart make loads wait on stores to
// another buffer that only look alike.
constexpr std::size_t buffer_pitch = block_rows * sizeof(std::uint64_t) + 192;

// A truth value is a byte, true where it is not zero, as NumPy reads one.
template <typename From, typename To>
inline To cast_value(From v) {
    if constexpr (std::is_same_v<From, std::uint8_t>) return static_cast<To>(v != 0);
    else return static_cast<To>(v);
}

// Columns come in with any byte stride (a frame's 2-D blocks, reversed
// views); the contiguous case gets a loop of its own that the compiler
// vectorises.  Scratch and result blocks are contiguous.
template <typename From, typename To>
[[gnu::always_inline]] inline void cast_block(const char* __restrict in, std::intptr_t in_stride, char* __restrict out, std::intptr_t n) {
    constexpr std::intptr_t size = sizeof(From);
    if (in_stride == size) {
        for (std::intptr_t i = 0; i < n; ++i) store(out + i * sizeof(To), cast_value<From, To>(load<From>(in + i * size)));
        return;
    }
    const Strided<From> from{in, in_stride};
    for (std::intptr_t i = 0; i < n; ++i) store(out + i * sizeof(To), cast_value<From, To>(from[i]));
}

HLV_VECTOR_CLONES void cast(Dtype from, Dtype to, const char* in, std::intptr_t stride, char* out, std::intptr_t n) {
    if (from == Dtype::i64) return cast_block<std::int64_t, double>(in, stride, out, n);
    if (to == Dtype::f64) return cast_block<std::uint8_t, double>(in, stride, out, n);
    cast_block<std::uint8_t, std::int64_t>(in, stride, out, n);
}

// np.where's reading of a condition: true where the value is not zero (NaN included).
template <typename T>
inline bool truth(T v) {
    return !(v == T(0));
}

// Branch-free: a condition read from data is as good as random to a branch predictor.
template <typename Cond, typename Item>
inline Item pick(Cond c, Item a, Item b) {
    const Item mask = Item(0) - static_cast<Item>(truth(c));
    return (a & mask) | (b & ~mask);
}

// A branch of a row each (A_ROWS) or one value for all, read once.
template <typename Cond, typename Item, bool A_ROWS, bool B_ROWS>
[[gnu::always_inline]] inline void select_unit(const char* __restrict c, const char* __restrict a, const char* __restrict b, char* __restrict out,
                 std::intptr_t n) {
    if (n <= 0) return;
    const Item a0 = load<Item>(a), b0 = load<Item>(b);
    for (std::intptr_t i = 0; i < n; ++i) {
        const Item x = A_ROWS ? load<Item>(a + i * sizeof(Item)) : a0;
        const Item y = B_ROWS ? load<Item>(b + i * sizeof(Item)) : b0;
        store(out + i * sizeof(Item), pick(load<Cond>(c + i * sizeof(Cond)), x, y));
    }
}

template <typename Cond, typename Item>
[[gnu::always_inline]] inline void select(char* const* d, const std::intptr_t* s, std::intptr_t n) {
    constexpr std::intptr_t item = sizeof(Item);
    if (s[0] == static_cast<std::intptr_t>(sizeof(Cond)) && (s[1] == 0 || s[1] == item) && (s[2] == 0 || s[2] == item)) {
        if (s[1] && s[2]) return select_unit<Cond, Item, true, true>(d[0], d[1], d[2], d[3], n);
        if (s[1]) return select_unit<Cond, Item, true, false>(d[0], d[1], d[2], d[3], n);
        if (s[2]) return select_unit<Cond, Item, false, true>(d[0], d[1], d[2], d[3], n);
        return select_unit<Cond, Item, false, false>(d[0], d[1], d[2], d[3], n);
    }
    const Strided<Cond> c{d[0], s[0]};
    const Strided<Item> a{d[1], s[1]}, b{d[2], s[2]};
    for (std::intptr_t i = 0; i < n; ++i) store(d[3] + i * item, pick(c[i], a[i], b[i]));
}

template <typename Cond>
[[gnu::always_inline]] inline void where_of(Dtype out, char* const* d, const std::intptr_t* s, std::intptr_t n) {
    if (out == Dtype::b8) select<Cond, std::uint8_t>(d, s, n);
    else select<Cond, std::uint64_t>(d, s, n);
}

HLV_VECTOR_CLONES void where(Dtype cond, Dtype out, char* const* d, const std::intptr_t* s, std::intptr_t n) {
    if (cond == Dtype::f64) where_of<double>(out, d, s, n);
    else if (cond == Dtype::i64) where_of<std::int64_t>(out, d, s, n);
    else where_of<std::uint8_t>(out, d, s, n);
}

// Whether an int64 block holds a whole number at or past 2**53, where a
// float64 stops holding every whole number, without a branch a row:
// v + (2**53 - 1), taken modulo 2**64, stays below 2**54 - 1 exactly for the rest.
HLV_VECTOR_CLONES bool any_past_float_exact(const char* in, std::intptr_t stride, std::intptr_t n) {
    constexpr std::uint64_t shift = (std::uint64_t{1} << 53) - 1, end = (std::uint64_t{1} << 54) - 1;
    bool past = false;
    if (stride == sizeof(std::int64_t)) {
        for (std::intptr_t i = 0; i < n; ++i) past |= load<std::uint64_t>(in + i * sizeof(std::int64_t)) + shift >= end;
        return past;
    }
    const Strided<std::uint64_t> values{in, stride};
    for (std::intptr_t i = 0; i < n; ++i) past |= values[i] + shift >= end;
    return past;
}

class Worker {
public:
    Worker(const Program& p, const std::vector<Column>& columns, char* out)
        : p_(p), columns_(columns), out_(out),
          arena_(new char[static_cast<std::size_t>(p.scratch_buffers) * buffer_pitch + 64]), data_(p.slots.size()),
          strides_(p.slots.size()) {
        for (std::size_t i = 0; i < p.slots.size(); ++i) {
            const Slot& slot = p.slots[i];
            const std::intptr_t size = static_cast<std::intptr_t>(itemsize(slot.dtype));
            strides_[i] = slot.kind == SlotKind::column     ? columns[slot.index].stride
                          : slot.kind == SlotKind::constant ? 0
                                                            : size;
        }
    }

    // False when an instruction bailed out.
    bool run_block(std::intptr_t start, std::intptr_t n) {
        for (std::size_t i = 0; i < p_.slots.size(); ++i) data_[i] = address(i, start);
        for (const Instr& instr : p_.code)
            if (!step(instr, n)) return false;
        return true;
    }

private:
    char* address(std::size_t i, std::intptr_t start) {
        const Slot& slot = p_.slots[i];
        switch (slot.kind) {
        case SlotKind::column: return const_cast<char*>(columns_[slot.index].data) + start * strides_[i];
        case SlotKind::constant: return reinterpret_cast<char*>(const_cast<std::uint64_t*>(&p_.constants[slot.index]));
        case SlotKind::scratch: return arena_.get() + static_cast<std::size_t>(slot.index) * buffer_pitch;
        case SlotKind::result: return out_ + start * strides_[i];
        }
        return nullptr;
    }

    bool step(const Instr& instr, std::intptr_t n) {
        char* d[4];
        std::intptr_t s[4];
        std::size_t k = 0;
        for (int in : instr.in) d[k] = data_[in], s[k++] = strides_[in];
        if (instr.out >= 0) d[k] = data_[instr.out], s[k] = strides_[instr.out];
        switch (instr.kind) {
        case OpKind::ufunc: {
            if (instr.check_fp) std::feclearexcept(fp_warnings);
            const std::intptr_t dims[1] = {n};
            if (instr.loop(instr.context, d, dims, s, instr.auxdata) < 0) return false;
            return !(instr.check_fp && std::fetestexcept(fp_warnings));
        }
        case OpKind::cast:
            cast(p_.slots[instr.in[0]].dtype, p_.slots[instr.out].dtype, d[0], s[0], d[1], n);
            return true;
        case OpKind::copy: {
            const std::size_t size = itemsize(p_.slots[instr.out].dtype);
            for (std::intptr_t i = 0; i < n; ++i) std::memcpy(d[1] + i * s[1], d[0] + i * s[0], size);
            return true;
        }
        case OpKind::where:
            where(p_.slots[instr.in[0]].dtype, p_.slots[instr.out].dtype, d, s, n);
            return true;
        case OpKind::kernel: return instr.kernel(d, s, n);
        case OpKind::exact: return !any_past_float_exact(d[0], s[0], n);
        }
        return false;
    }

    const Program& p_;
    const std::vector<Column>& columns_;
    char* out_;
    std::unique_ptr<char[]> arena_;
    std::vector<char*> data_;
    std::vector<std::intptr_t> strides_;
};

int usable_cpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

int threads_for(std::intptr_t rows) {
    static const int cpus = usable_cpus();
    return static_cast<int>(std::clamp<std::intptr_t>(rows / rows_per_thread, 1, cpus));
}

bool run(const Program& program, const std::vector<Column>& columns, char* out, std::intptr_t rows, int threads) {
    const std::intptr_t blocks = (rows + block_rows - 1) / block_rows;
    std::atomic<std::intptr_t> next{0};
    std::atomic<bool> bailed{false};
    // Blocks are handed out one at a time, so a slow thread never holds up the rest.
    auto work = [&] {
        Worker worker(program, columns, out);
        for (std::intptr_t b = next++; b < blocks && !bailed.load(std::memory_order_relaxed); b = next++) {
            const std::intptr_t start = b * block_rows;
            if (!worker.run_block(start, std::min(block_rows, rows - start))) bailed = true;
        }
    };
    ThreadPool::shared().run(threads - 1, work);
    return !bailed;
}

}  // namespace hlv::tableops::fused
