// Byte-level scans of file blocks: line counting, line-break cuts, text tests.
// Plain C++ over raw buffers, safe to run with the GIL released.
#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

namespace hlv::disk_file {

inline constexpr std::size_t npos = std::string_view::npos;

// Number of line feeds (byte 10).
std::size_t count_line_feeds(std::string_view data);

// Offset just past the first line break (LF, CR LF or a lone CR), or npos.
std::size_t after_first_line_break(std::string_view data);

// Offset just past the last line break, or npos.
std::size_t after_last_line_break(std::string_view data);

// Whether a CR that no LF follows is followed by a blank (space or tab), in
// text fed piece by piece.  pandas' C reader misreads such text: it takes
// the header for a row, repeats rows and reads numbers as texts, and raises
// on some files but not on others, while its python engine reads it as
// written.  Quotes are not looked at: a CR inside a quoted text counts too,
// which costs only the slower engine's read.
class BlankAfterLoneCr {
public:
    void feed(std::string_view piece);
    bool found() const { return found_; }

private:
    bool after_cr_ = false, found_ = false;
};

// Whether any byte outside the text-byte table occurs: 0-6, 11, 14-26, 28-31, 127.
bool has_non_text_byte(std::string_view data);

// Whether chardet's detector would call the blocks, fed one after the other,
// plain ASCII: some data, no byte above 127, no NUL (its UTF-16/32 guess),
// no ESC and no "~{" (its escape-sequence encodings), also across the join.
bool is_plain_ascii(std::string_view top, std::string_view bottom);

// The number of multi-byte characters when the blocks are UTF-8 text with at
// least one of them: strict UTF-8 once `top` is cut back to its last whole
// character and `bottom` forward to its first, no NUL (a UTF-16 or UTF-32
// sign) and no byte-order mark, which the detector names itself.
std::optional<std::size_t> utf8_characters(std::string_view top, std::string_view bottom);

}  // namespace hlv::disk_file
