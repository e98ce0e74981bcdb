#include "disk_file/byte_scan.hpp"

#include <array>
#include <cstring>

namespace hlv::disk_file {

std::size_t count_line_feeds(std::string_view data) {
    std::size_t count = 0;
    const char* p = data.data();
    const char* end = p + data.size();
    while ((p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr) {
        ++count;
        ++p;
    }
    return count;
}

std::size_t after_first_line_break(std::string_view data) {
    std::size_t at = data.find_first_of("\r\n");
    if (at == npos) return npos;
    if (data[at] == '\r' && at + 1 < data.size() && data[at + 1] == '\n') ++at;
    return at + 1;
}

std::size_t after_last_line_break(std::string_view data) {
    std::size_t at = data.find_last_of("\r\n");
    return at == npos ? npos : at + 1;
}

namespace {

constexpr std::array<bool, 256> non_text_table() {
    std::array<bool, 256> table{};
    for (int b = 0; b < 32; ++b) table[b] = true;
    for (int b : {7, 8, 9, 10, 12, 13, 27}) table[b] = false;
    table[127] = true;
    return table;
}

constexpr auto kNonText = non_text_table();

bool ascii_chunk(std::string_view data) {
    for (unsigned char c : data) {
        if (c == 0 || c == 0x1B || c >= 0x80) return false;
    }
    return data.find("~{") == npos;
}

}  // namespace

bool has_non_text_byte(std::string_view data) {
    for (unsigned char c : data) {
        if (kNonText[c]) return true;
    }
    return false;
}

bool is_plain_ascii(std::string_view top, std::string_view bottom) {
    if (top.empty() && bottom.empty()) return false;
    if (!ascii_chunk(top) || !ascii_chunk(bottom)) return false;
    return top.empty() || bottom.empty() || !(top.back() == '~' && bottom.front() == '{');
}

}  // namespace hlv::disk_file
