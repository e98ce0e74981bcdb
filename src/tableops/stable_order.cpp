#include "tableops/stable_order.hpp"

#include "common/native_array.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace hlv::tableops {

namespace {

constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;

// A value as an unsigned key of the same order, and whether it is a gap.
struct Key {
    std::uint64_t bits;
    bool gap;
};

Key key_of(std::int64_t v) { return {static_cast<std::uint64_t>(v) ^ sign_bit, false}; }
Key key_of(std::uint64_t v) { return {v, false}; }

// IEEE bits order as the numbers once negative ones are turned over;
// -0.0 is read as 0.0 so that the two tie.
Key key_of(double v) {
    if (std::isnan(v)) return {0, true};
    if (v == 0) v = 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return {bits & sign_bit ? ~bits : bits | sign_bit, false};
}

// NaT, the least int64, is a date's or a duration's gap.
Key time_key(std::int64_t v) { return {static_cast<std::uint64_t>(v) ^ sign_bit, v == INT64_MIN}; }

struct Row {
    std::uint64_t key;
    std::int64_t at;
};

using Counts = std::array<std::size_t, 256>;

// Counts turned into the first place of each byte value.
void to_starts(Counts& counts) {
    std::size_t start = 0;
    for (std::size_t& c : counts) start += std::exchange(c, start);
}

// A least-significant-digit radix sort by bytes, stable, of the rows whose
// keys `key(i)` (i < n) gives, that passes over only the bytes in which some
// keys differ (keys of 1..9 take one pass).  The first pass reads the keys
// where they are, the last writes the positions to `out`, the gaps after the
// rest, in the order of their rows.  Before it the keys are read once for
// the bytes that differ and the counts of the lowest byte, the one that
// differs where any does, and once more only for the counts of other bytes:
// a sort of one pass reads them twice and needs no memory of its own.
template <typename KeyAt>
void radix_order(KeyAt key, std::int64_t n, std::int64_t* out) {
    std::uint64_t any_bits = 0, all_bits = ~std::uint64_t{0};
    std::int64_t gaps = 0;
    Counts lowest{};
    for (std::int64_t i = 0; i < n; ++i) {
        const Key k = key(i);
        gaps += k.gap;
        any_bits |= k.gap ? 0 : k.bits;
        all_bits &= k.gap ? ~std::uint64_t{0} : k.bits;
        lowest[k.bits & 0xff] += !k.gap;
    }
    std::vector<int> shifts;
    for (int shift = 0; shift < 64; shift += 8)
        if (((any_bits ^ all_bits) >> shift) & 0xff) shifts.push_back(shift);
    if (shifts.empty()) shifts.push_back(0);
    std::vector<Counts> counts(shifts.size(), Counts{});
    const std::size_t counted = shifts[0] == 0 ? 1 : 0;
    if (counted) counts[0] = lowest;
    if (counted < shifts.size())
        for (std::int64_t i = 0; i < n; ++i) {
            const Key k = key(i);
            if (!k.gap)
                for (std::size_t d = counted; d < shifts.size(); ++d) ++counts[d][(k.bits >> shifts[d]) & 0xff];
        }
    for (Counts& c : counts) to_starts(c);
    const bool one_pass = shifts.size() == 1;
    std::vector<Row> rows(one_pass ? 0 : n - gaps), spare(one_pass ? 0 : n - gaps);
    std::int64_t* gap_at = out + (n - gaps);
    for (std::int64_t i = 0; i < n; ++i) {
        const Key k = key(i);
        if (k.gap) *gap_at++ = i;
        else if (one_pass) out[counts[0][(k.bits >> shifts[0]) & 0xff]++] = i;
        else rows[counts[0][(k.bits >> shifts[0]) & 0xff]++] = {k.bits, i};
    }
    for (std::size_t d = 1; d < shifts.size(); ++d) {
        Counts& next = counts[d];
        const int shift = shifts[d];
        if (d + 1 == shifts.size()) {
            for (const Row& r : rows) out[next[(r.key >> shift) & 0xff]++] = r.at;
        } else {
            for (const Row& r : rows) spare[next[(r.key >> shift) & 0xff]++] = r;
            rows.swap(spare);
        }
    }
}

// The order of `values`, each read as `As` from its type T, and a gap too
// where `gaps` (one flag a value, or none) says so: a buffer of its own read
// by a constant step, which the compiler can vectorise.
template <typename T, typename As, Key (*read)(As)>
void order_of(const py::array& values, const bool* gaps, bool ascending, std::int64_t* out) {
    const Strided<T> in = elements_of<T>(values);
    const std::uint64_t flip = ascending ? 0 : ~std::uint64_t{0};
    const auto keyed = [flip](T v) {
        Key k = read(static_cast<As>(v));
        k.bits ^= flip;
        return k;
    };
    const auto masked = [gaps](Key k, std::int64_t i) {
        k.gap = k.gap || gaps[i];
        return k;
    };
    const std::int64_t n = values.size();
    if (in.stride != static_cast<std::intptr_t>(sizeof(T)))
        radix_order([&](std::int64_t i) { return gaps ? masked(keyed(in[i]), i) : keyed(in[i]); }, n, out);
    else if (gaps)
        radix_order([&](std::int64_t i) { return masked(keyed(load<T>(in.data + i * sizeof(T))), i); }, n, out);
    else
        radix_order([&](std::int64_t i) { return keyed(load<T>(in.data + i * sizeof(T))); }, n, out);
}

using Order = void (*)(const py::array&, const bool*, bool, std::int64_t*);

// How the values of `dtype` are ordered; none where it is of no kind that
// is ordered here.
Order order_for(const py::dtype& dtype) {
    using std::int64_t, std::uint64_t;
    if (dtype.itemsize() > 8) return nullptr;
    switch (dtype.kind() * 16 + dtype.itemsize()) {
        case 'i' * 16 + 1: return order_of<std::int8_t, int64_t, key_of>;
        case 'i' * 16 + 2: return order_of<std::int16_t, int64_t, key_of>;
        case 'i' * 16 + 4: return order_of<std::int32_t, int64_t, key_of>;
        case 'i' * 16 + 8: return order_of<int64_t, int64_t, key_of>;
        case 'b' * 16 + 1:
        case 'u' * 16 + 1: return order_of<std::uint8_t, uint64_t, key_of>;
        case 'u' * 16 + 2: return order_of<std::uint16_t, uint64_t, key_of>;
        case 'u' * 16 + 4: return order_of<std::uint32_t, uint64_t, key_of>;
        case 'u' * 16 + 8: return order_of<uint64_t, uint64_t, key_of>;
        case 'f' * 16 + 4: return order_of<float, double, key_of>;
        case 'f' * 16 + 8: return order_of<double, double, key_of>;
        case 'M' * 16 + 8:
        case 'm' * 16 + 8: return order_of<int64_t, int64_t, time_key>;
        default: return nullptr;
    }
}

}  // namespace

bool ordered_natively(const py::dtype& dtype) { return order_for(dtype) != nullptr; }

py::object stable_order(const py::array& values, bool ascending, const py::object& gaps) {
    if (values.ndim() != 1) return py::none();
    const Order order_rows = order_for(values.dtype());
    if (!order_rows) return py::none();
    const py::array readable = readable_array(values);
    using Flags = py::array_t<bool, py::array::c_style | py::array::forcecast>;
    const Flags flags = gaps.is_none() ? Flags() : Flags::ensure(gaps);
    if (!gaps.is_none() && (!flags || flags.ndim() != 1 || flags.size() != readable.size()))
        throw py::value_error("the gaps of a key are one flag a value");
    static_assert(sizeof(py::ssize_t) == sizeof(std::int64_t));
    py::array_t<py::ssize_t> order(readable.size());
    std::int64_t* out = reinterpret_cast<std::int64_t*>(order.mutable_data());
    const bool* gap_flags = gaps.is_none() ? nullptr : flags.data();
    {
        py::gil_scoped_release released;
        order_rows(readable, gap_flags, ascending, out);
    }
    return order;
}

}  // namespace hlv::tableops
