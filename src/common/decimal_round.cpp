#include "common/decimal_round.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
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
// rounds once, to the double nearest the decimal.
std::optional<double> round_scaled(double x, long long digits) {
    const long long k = digits < 0 ? -digits : digits;
    if (k >= exact_power_count) return std::nullopt;
    const double p = exact_powers[k];
    const double y = digits >= 0 ? x * p : x / p;
    if (!(std::fabs(y) < 0x1p52)) return std::nullopt;
    const double fraction = y - std::floor(y);
    const double error = std::fabs(y) * 0x1p-52 + 0x1p-1070;
    if (std::fabs(fraction - 0.5) <= error) return std::nullopt;
    const double whole = std::rint(y);
    return digits >= 0 ? whole / p : whole * p;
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

}  // namespace

double round_to_digits(double x, long long digits) {
    if (!std::isfinite(x) || digits > most_digits) return x;
    if (digits < fewest_digits) return 0.0 * x;
    if (const auto quick = round_scaled(x, digits)) return *quick;
    return digits >= 0 ? round_places(x, digits) : round_tens(x, digits);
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
