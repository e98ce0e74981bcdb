// Splits a streamed answer body into lines as its bytes arrive.
//
// A line ends at "\n", "\r" or "\r\n"; the break is dropped.  A "\r" at the
// end of one chunk and "\n" at the start of the next are one break, and a
// line cut between chunks (a multi-byte character included) is held until
// its end arrives.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace hlv::llm_chat {

class LineSplitter {
public:
    // The lines that `chunk` completes, in order.
    std::vector<std::string> feed(std::string_view chunk);
    // The last line when the body ends without a break; then empty.
    std::vector<std::string> finish();

private:
    std::string pending_;
    bool after_cr_ = false;
};

}  // namespace hlv::llm_chat
