/*
 * Scans raw byte blocks held in string views: it counts and finds line breaks, and tests whether
 * the bytes read as plain ASCII or UTF-8. The free functions keep no state. BlankAfterLoneCr
 * carries a trailing CR from one piece to the next, so its pieces must come in file order. The two
 * encoding tests take a top and a bottom block; the UTF-8 one trims characters cut at the inner
 * edges before it validates and counts.
 */
#include "disk_file/byte_scan.hpp"

#include <algorithm>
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
    // In "a\r\nb" the CR is at 1, the step moves to the LF at 2 and the result is 3. A CR that
    // ends the block counts as a lone one.
    if (data[at] == '\r' && at + 1 < data.size() && data[at + 1] == '\n') ++at;
    return at + 1;
}

std::size_t after_last_line_break(std::string_view data) {
    std::size_t at = data.find_last_of("\r\n");
    return at == npos ? npos : at + 1;
}

void BlankAfterLoneCr::feed(std::string_view piece) {
    const char* p = piece.data();
    const char* const end = p + piece.size();
    // An empty piece must leave after_cr_ alone, so that a CR ending the piece before still waits
    // for its next byte.
    if (found_ || p == end) return;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (after_cr_ && blank(*p)) {
        found_ = true;
        return;
    }
    after_cr_ = false;
    while ((p = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)))) != nullptr) {
        // The byte after this CR lies in the next piece, so the decision is left to the next call.
        if (++p == end) {
            after_cr_ = true;
            return;
        }
        // A second CR is not skipped here: the next memchr starts on it, so "\r\r " is still
        // found.
        if (blank(*p)) {
            found_ = true;
            return;
        }
    }
}

namespace {

constexpr std::array<bool, 256> non_text_table() {
    std::array<bool, 256> table{};
    for (int b = 0; b < 32; ++b) table[b] = true;
    // Clears entries the loop above has set, so it must run after it. ESC (27) counts as text
    // here, though ascii_chunk refuses it.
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

// Bytes of the UTF-8 sequence that `lead` starts, 0 for a byte no sequence starts with.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 could only start overlong forms, so they fall through to 0.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Multi-byte characters of strict UTF-8 text (no overlong forms, surrogates
// or code points past U+10FFFF), or nullopt.
std::optional<std::size_t> count_utf8(std::string_view data) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < data.size();) {
        const auto lead = static_cast<unsigned char>(data[i]);
        const std::size_t length = sequence_length(lead);
        // The length test must come before the bytes after the lead are read.
        if (length == 0 || lead == 0 || i + length > data.size()) return std::nullopt;
        if (length > 1) {
            const auto second = static_cast<unsigned char>(data[i + 1]);
            // These leads narrow the range of their second byte: ED A0 80 would be the surrogate
            // U+D800, and E0 80 an overlong form.
            if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
                (lead == 0xF4 && second > 0x8F)) {
                return std::nullopt;
            }
            for (std::size_t k = 1; k < length; ++k) {
                if (!is_continuation(static_cast<unsigned char>(data[i + k]))) return std::nullopt;
            }
            ++characters;
        }
        i += length;
    }
    return characters;
}

// The block without a character cut by its end.
std::string_view whole_characters_at_end(std::string_view data) {
    // A cut character leaves at most three bytes. For an end of E2 82, back = 2 finds the lead E2
    // of length 3, and both bytes go. An invalid lead has length 0 and stays, for count_utf8 to
    // refuse.
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, data.size()); ++back) {
        const auto c = static_cast<unsigned char>(data[data.size() - back]);
        if (is_continuation(c)) continue;
        const std::size_t length = sequence_length(c);
        return length > back ? data.substr(0, data.size() - back) : data;
    }
    return data;
}

// The block without a character cut by its start.
std::string_view whole_characters_at_start(std::string_view data) {
    std::size_t skip = 0;
    while (skip < std::min<std::size_t>(3, data.size()) && is_continuation(static_cast<unsigned char>(data[skip]))) ++skip;
    return data.substr(skip);
}

}  // namespace

std::optional<std::size_t> utf8_characters(std::string_view top, std::string_view bottom) {
    if (top.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    const auto in_top = count_utf8(whole_characters_at_end(top));
    const auto in_bottom = count_utf8(whole_characters_at_start(bottom));
    if (!in_top || !in_bottom || *in_top + *in_bottom == 0) return std::nullopt;
    return *in_top + *in_bottom;
}

bool has_non_text_byte(std::string_view data) {
    for (unsigned char c : data) {
        if (kNonText[c]) return true;
    }
    return false;
}

bool is_plain_ascii(std::string_view top, std::string_view bottom) {
    if (top.empty() && bottom.empty()) return false;
    if (!ascii_chunk(top) || !ascii_chunk(bottom)) return false;
    // Each block was tested alone, so a "~{" split over the join is caught here; the empty tests
    // must precede back() and front().
    return top.empty() || bottom.empty() || !(top.back() == '~' && bottom.front() == '{');
}

}  // namespace hlv::disk_file
