#include "common/decimal_round.hpp"

#include "common/vector_clones.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace hlv {

namespace {

// The interpreter's bounds: past these no double has a digit to round.
constexpr long long most_digits = 323;
constexpr long long fewest_digits = -308;

constexpr double exact_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr long long exact_power_count = 23;

// The quick way: scale by an exact power of ten, and where the scaled value
// is far enough from a half that its one rounding error cannot move it
// across, the nearest whole number is the exact value's, and scaling back
// rounds once, to the double nearest the decimal.  `margin` tells: above 0
// the answer stands (never for a scaled value past 2 ** 52, an infinity or
// NaN).  Branch-free and without libm's rint (a call on the baseline x86-64
// target), so that a loop of it vectorises.
template <bool Up>
inline double round_scaled(double x, double p, double& margin) {
    const double y = Up ? x * p : x / p;
    const double size = std::fabs(y);
    const double whole = std::copysign((size + 0x1p52) - 0x1p52, y);  // nearest, ties to even
    margin = 0.5 - std::fabs(y - whole) - (size * 0x1p-52 + 0x1p-1070);
    return Up ? whole / p : whole * p;
}

// Places after the point: glibc's printf gives the exact decimal, correctly
// rounded with ties to even, and strtod the nearest double.
double round_places(double x, long long digits) {
    char text[700];
    std::snprintf(text, sizeof text, "%.*f", static_cast<int>(digits), x);
    return std::strtod(text, nullptr);
}

// Tens, hundreds ...: the exact integer part in decimal, cut at the place,
// the part cut off (and any fraction) telling which way to go.
double round_tens(double x, long long digits) {
    const double whole = std::trunc(x);
    const bool fraction = whole != x;
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", std::fabs(whole));
    std::string head(text);
    const std::size_t k = static_cast<std::size_t>(-digits);
    std::string tail = head.size() > k ? head.substr(head.size() - k) : std::string(k - head.size(), '0') + head;
    head = head.size() > k ? head.substr(0, head.size() - k) : "";
    const int half = tail.compare("5" + std::string(k - 1, '0'));
    const bool odd = !head.empty() && (head.back() - '0') % 2 == 1;
    if (half > 0 || (half == 0 && (fraction || odd))) {
        std::size_t i = head.size();
        while (i > 0 && head[i - 1] == '9') head[--i] = '0';
        if (i == 0) head.insert(head.begin(), '1');
        else ++head[i - 1];
    }
    const std::string rounded = (std::signbit(x) ? "-" : "") + (head.empty() ? "0" : head + std::string(k, '0'));
    return std::strtod(rounded.c_str(), nullptr);
}

// The slow way, exact in every case.
double round_exactly(double x, long long digits) {
    if (!std::isfinite(x) || digits > most_digits) return x;
    if (digits < fewest_digits) return 0.0 * x;
    return digits >= 0 ? round_places(x, digits) : round_tens(x, digits);
}

// A block at a time: the quick way over all of it (a loop the compiler
// vectorises), then the slow way where it could not decide.
constexpr std::ptrdiff_t block = 256;

template <bool Up>
HLV_VECTOR_CLONES void round_contiguous(const double* x, double* out, std::ptrdiff_t n, long long digits, double p) {
    for (std::ptrdiff_t start = 0; start < n; start += block) {
        const std::ptrdiff_t m = std::min(block, n - start);
        const double* in = x + start;
        double* rounded = out + start;
        unsigned undecided = 0;
        for (std::ptrdiff_t i = 0; i < m; ++i) {
            double margin;
            rounded[i] = round_scaled<Up>(in[i], p, margin);
            undecided |= !(margin > 0);
        }
        // Rare (a value within an ulp of a half, an infinity, NaN): find which, one by one.
        if (!undecided) continue;
        for (std::ptrdiff_t i = 0; i < m; ++i) {
            double margin;
            round_scaled<Up>(in[i], p, margin);
            if (!(margin > 0)) rounded[i] = round_exactly(in[i], digits);
        }
    }
}

template <bool Up>
void round_block(const char* x, std::ptrdiff_t xs, char* out, std::ptrdiff_t os, std::ptrdiff_t n, long long digits) {
    const double p = exact_powers[Up ? digits : -digits];
    const auto aligned = [](const void* q) { return reinterpret_cast<std::uintptr_t>(q) % alignof(double) == 0; };
    if (xs == sizeof(double) && os == sizeof(double) && aligned(x) && aligned(out) &&
        (out + n * os <= x || x + n * xs <= out))
        return round_contiguous<Up>(reinterpret_cast<const double*>(x), reinterpret_cast<double*>(out), n, digits, p);
    double in[block], rounded[block];
    for (std::ptrdiff_t start = 0; start < n; start += block) {
        const std::ptrdiff_t m = std::min(block, n - start);
        for (std::ptrdiff_t i = 0; i < m; ++i) std::memcpy(&in[i], x + (start + i) * xs, sizeof(double));
        round_contiguous<Up>(in, rounded, m, digits, p);
        for (std::ptrdiff_t i = 0; i < m; ++i) std::memcpy(out + (start + i) * os, &rounded[i], sizeof(double));
    }
}

}  // namespace

double round_to_digits(double x, long long digits) {
    double r;
    round_to_digits(reinterpret_cast<const char*>(&x), 0, reinterpret_cast<char*>(&r), 0, 1, digits);
    return r;
}

void round_to_digits(const char* x, std::ptrdiff_t xs, char* out, std::ptrdiff_t os, std::ptrdiff_t n, long long digits) {
    if (digits >= 0 && digits < exact_power_count) return round_block<true>(x, xs, out, os, n, digits);
    if (digits < 0 && -digits < exact_power_count) return round_block<false>(x, xs, out, os, n, digits);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        double v;
        std::memcpy(&v, x + i * xs, sizeof v);
        const double r = round_exactly(v, digits);
        std::memcpy(out + i * os, &r, sizeof r);
    }
}

std::optional<std::int64_t> round_to_digits(std::int64_t x, long long digits) {
    if (digits >= 0) return x;
    if (digits < -19) return 0;
    __int128 p = 1;
    for (long long i = 0; i < -digits; ++i) p *= 10;
    const __int128 v = x;
    __int128 q = v / p, r = v % p;  // toward zero: r has the sign of v
    const __int128 twice = 2 * (r < 0 ? -r : r);
    if (twice > p || (twice == p && q % 2 != 0)) q += v < 0 ? -1 : 1;
    const __int128 result = q * p;
    if (result < INT64_MIN || result > INT64_MAX) return std::nullopt;
    return static_cast<std::int64_t>(result);
}

}  // namespace hlv
