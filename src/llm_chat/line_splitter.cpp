/*
 * Cuts arriving bytes into lines, keeping the unfinished one in `pending_` from one feed() to the
 * next; finish() hands over what is left.
 */
#include "llm_chat/line_splitter.hpp"

namespace hlv::llm_chat {

bool LineSplitter::hold(std::string_view part) {
    // `pending_` stays within the bound, so the subtraction cannot wrap: with a bound of 10 and 8
    // bytes held, 2 more fit and 3 do not.
    if (part.size() > max_line_bytes_ - pending_.size()) {
        too_long_ = true;
        std::string().swap(pending_);
        return false;
    }
    pending_.append(part);
    return true;
}

std::vector<std::string> LineSplitter::feed(std::string_view chunk) {
    std::vector<std::string> lines;
    if (chunk.empty() || too_long_) return lines;
    // Chunks "a\r" and "\nb\n" give "a" and "b"; without this skip an empty line would come
    // between them.
    std::size_t start = after_cr_ && chunk.front() == '\n' ? 1 : 0;
    after_cr_ = false;
    for (;;) {
        std::size_t end = chunk.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            hold(chunk.substr(start));
            return lines;
        }
        if (!hold(chunk.substr(start, end - start))) return lines;
        lines.push_back(std::move(pending_));
        pending_.clear();
        if (chunk[end] == '\r') {
            if (end + 1 == chunk.size()) after_cr_ = true;
            else if (chunk[end + 1] == '\n') ++end;
        }
        start = end + 1;
    }
}

std::vector<std::string> LineSplitter::finish() {
    std::vector<std::string> lines;
    if (!pending_.empty()) lines.push_back(std::move(pending_));
    pending_.clear();
    after_cr_ = false;
    return lines;
}

}  // namespace hlv::llm_chat
