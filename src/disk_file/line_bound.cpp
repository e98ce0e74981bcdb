#include "disk_file/line_bound.hpp"

namespace hlv::disk_file {

void LineBound::feed(std::string_view piece) {
    const char* p = piece.data();
    const char* const end = p + piece.size();
    while (p < end) {
        const char* start = p;
        while (p < end && *p != '\n' && *p != '\r') ++p;
        if (p > start) {
            after_cr_ = false;
            length_ += static_cast<std::uint64_t>(p - start);
            if (length_ > limit_) throw LineTooLong{path_, line_, limit_};
        }
        if (p == end) break;
        // The LF of a CR LF pair ends no further line, even across pieces.
        if (*p == '\n' && after_cr_) {
            after_cr_ = false;
        } else {
            ++line_;
            after_cr_ = *p == '\r';
        }
        length_ = 0;
        ++p;
    }
}

}  // namespace hlv::disk_file
