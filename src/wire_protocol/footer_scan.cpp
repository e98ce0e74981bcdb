/*
 * Checks that a message ends with the tag, then searches backwards for the tag that opens the
 * footer. scan jumps between possible starts with last_candidate and confirms them with is_tag;
 * the find_footer overloads run this one template for each unit width.
 */
#include "wire_protocol/footer_scan.hpp"

#include <cstring>

namespace hlv::wire_protocol {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

template <typename Unit>
bool is_tag(const Unit* at) {
    for (std::size_t i = 0; i < kTagLen; ++i)
        if (at[i] != static_cast<unsigned char>(kTag[i])) return false;
    return true;
}

// Last position in [lo, hi] where a tag could start.
template <typename Unit>
std::size_t last_candidate(const Unit* units, std::size_t lo, std::size_t hi) {
    // The test comes before the decrement, so lo itself is still examined and no index below it is
    // read, even when lo is 0.
    for (std::size_t i = hi + 1; i-- > lo;)
        if (units[i] == static_cast<unsigned char>(kTag[0])) return i;
    return kNone;
}

// Bytes and one-byte strings take the C library's vectorised search.
std::size_t last_candidate(const std::uint8_t* units, std::size_t lo, std::size_t hi) {
    const void* at = memrchr(units + lo, kTag[0], hi - lo + 1);
    return at ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - units) : kNone;
}

template <typename Unit>
FooterPos scan(const Unit* units, std::size_t n, long long max_tries) {
    if (n < kTagLen || !is_tag(units + n - kTagLen)) return {FooterFound::none};
    // Two separate tags need 8 units. With exactly 8, first is 0 and an empty footer can still be
    // found.
    if (n < 2 * kTagLen || max_tries <= 0) return {FooterFound::no_opening_tag};
    // With n = 20 and max_tries = 5, first is 12 and lowest is 8, so starts 12 down to 8 are
    // tried.
    const std::size_t first = n - 2 * kTagLen;
    // The windows tried run from `first` back to `lowest`, never before the message start.
    const std::size_t lowest = static_cast<unsigned long long>(max_tries) > first ? 0 : first - (max_tries - 1);
    for (std::size_t hi = first;;) {
        const std::size_t at = last_candidate(units, lowest, hi);
        if (at == kNone) break;
        if (is_tag(units + at)) return {FooterFound::found, at};
        // Nothing is left below lowest, and at - 1 would wrap around if at were 0.
        if (at == lowest) break;
        hi = at - 1;
    }
    return {FooterFound::no_opening_tag};
}

}  // namespace

FooterPos find_footer(const std::uint8_t* units, std::size_t n, long long max_tries) { return scan(units, n, max_tries); }
FooterPos find_footer(const std::uint16_t* units, std::size_t n, long long max_tries) { return scan(units, n, max_tries); }
FooterPos find_footer(const std::uint32_t* units, std::size_t n, long long max_tries) { return scan(units, n, max_tries); }

}  // namespace hlv::wire_protocol
