// Splits a streamed answer body into lines as its bytes arrive.
//
// A line ends at "\n", "\r" or "\r\n"; the break is dropped.  A "\r" at the
// end of one chunk and "\n" at the start of the next are one break, and a
// line cut between chunks (a multi-byte character included) is held until
// its end arrives.  A line held past the bound is dropped with the rest of
// the body, so a service that never ends its line cannot fill the memory.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hlv::llm_chat {

class LineSplitter {
public:
    explicit LineSplitter(std::size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}

    // The lines that `chunk` completes, in order, up to a line that passes
    // the bound; from then on nothing more.
    std::vector<std::string> feed(std::string_view chunk);
    // The last line when the body ends without a break; then empty.
    std::vector<std::string> finish();
    // Whether a line has passed the bound (its break left out).
    bool too_long() const { return too_long_; }

private:
    // Adds `part` to the line being held, unless that passes the bound.
    bool hold(std::string_view part);

    std::size_t max_line_bytes_;
    std::string pending_;
    bool after_cr_ = false;
    bool too_long_ = false;
};

}  // namespace hlv::llm_chat
