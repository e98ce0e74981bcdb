#include "llm_chat/line_splitter.hpp"

namespace hlv::llm_chat {

std::vector<std::string> LineSplitter::feed(std::string_view chunk) {
    std::vector<std::string> lines;
    if (chunk.empty()) return lines;
    std::size_t start = after_cr_ && chunk.front() == '\n' ? 1 : 0;
    after_cr_ = false;
    for (;;) {
        std::size_t end = chunk.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            pending_.append(chunk.substr(start));
            return lines;
        }
        pending_.append(chunk.substr(start, end - start));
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
