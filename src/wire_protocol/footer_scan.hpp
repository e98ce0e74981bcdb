// Finding the footer at the end of a message: a backwards scan over raw code
// units, so a body of many megabytes is never read.
#pragma once
#include <cstddef>
#include <cstdint>

namespace hlv::wire_protocol {

// The tag is ASCII, so it compares unit by unit in bytes and in every width
// of a Python str.
inline constexpr char kTag[] = "<)(>";
inline constexpr std::size_t kTagLen = 4;

enum class FooterFound { none, found, no_opening_tag };

struct FooterPos {
    FooterFound found;
    std::size_t open = 0;  // first unit of the opening tag, when found
};

// `max_tries` windows are tried, the first one just before the closing tag;
// the opening tag found is the last one before the closing tag.
FooterPos find_footer(const std::uint8_t* units, std::size_t n, long long max_tries);
FooterPos find_footer(const std::uint16_t* units, std::size_t n, long long max_tries);
FooterPos find_footer(const std::uint32_t* units, std::size_t n, long long max_tries);

}  // namespace hlv::wire_protocol
