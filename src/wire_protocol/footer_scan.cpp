#include "wire_protocol/footer_scan.hpp"

namespace hlv::wire_protocol {

namespace {

template <typename Unit>
bool is_tag(const Unit* at) {
    for (std::size_t i = 0; i < kTagLen; ++i)
        if (at[i] != static_cast<unsigned char>(kTag[i])) return false;
    return true;
}

template <typename Unit>
FooterPos scan(const Unit* units, std::size_t n, long long max_tries) {
    if (n < kTagLen || !is_tag(units + n - kTagLen)) return {FooterFound::none};
    if (n < 2 * kTagLen || max_tries <= 0) return {FooterFound::no_opening_tag};
    const std::size_t first = n - 2 * kTagLen;
    // Tries beyond the message start are never made.
    const std::size_t tries = static_cast<unsigned long long>(max_tries) > first ? first + 1
                                                                                   : static_cast<std::size_t>(max_tries);
    for (std::size_t k = 0; k < tries; ++k)
        if (is_tag(units + first - k)) return {FooterFound::found, first - k};
    return {FooterFound::no_opening_tag};
}

}  // namespace

FooterPos find_footer(const std::uint8_t* units, std::size_t n, long long max_tries) { return scan(units, n, max_tries); }
FooterPos find_footer(const std::uint16_t* units, std::size_t n, long long max_tries) { return scan(units, n, max_tries); }
FooterPos find_footer(const std::uint32_t* units, std::size_t n, long long max_tries) { return scan(units, n, max_tries); }

}  // namespace hlv::wire_protocol
