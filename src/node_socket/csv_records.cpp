/*
 * Walks the text once and finds the record start that answers each offset, jumping over quoted
 * fields so that a line end inside one cuts nothing. The plain stretches between quotes are
 * searched as the walk reaches them, and both the scan position and the index of the next offset
 * only move forward. Running out of text inside a quoted field ends the walk as incomplete.
 */
#include "node_socket/csv_records.hpp"

#include <algorithm>
#include <cstring>

namespace hlv::node_socket {

namespace {

class Scan {
public:
    Scan(const char* text, std::size_t size, const std::vector<std::size_t>& offsets)
        : text_(text), size_(size), offsets_(offsets) {}

    CsvRecords run() {
        while (pos_ < size_) {
            std::size_t quote = find('"', pos_);
            cut_in_plain_text(quote);
            if (quote == size_) break;
            pos_ = quote + 1;
            // A quote in the middle of a field is ordinary text, and the walk goes on right behind
            // it.
            if (opens_field(quote) && !skip_quoted_field()) return finish(false);
        }
        return finish(size_ > 0 && (text_[size_ - 1] == '\n' || text_[size_ - 1] == '\r'));
    }

private:
    std::size_t find(char c, std::size_t from) const {
        const void* at = std::memchr(text_ + from, c, size_ - from);
        return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text_) : size_;
    }

    bool opens_field(std::size_t quote) const {
        if (quote == 0) return true;
        char before = text_[quote - 1];
        return before == ',' || before == '\n' || before == '\r';
    }

    // From just inside an opening quote to just past its closing one; false
    // when the text ends first.
    bool skip_quoted_field() {
        while (true) {
            std::size_t quote = find('"', pos_);
            if (quote == size_) return false;
            if (quote + 1 < size_ && text_[quote + 1] == '"') {
                pos_ = quote + 2;
                continue;
            }
            pos_ = quote + 1;
            return true;
        }
    }

    // Every line end in [pos_, end) is outside quotes.
    void cut_in_plain_text(std::size_t end) {
        while (next_ < offsets_.size()) {
            // An offset that fell inside a quoted field moves up to pos_, just past that field. In
            // "a,b\n1,2\n" the offsets 0 and 5 meet line ends at 3 and 7, which gives the cuts 4
            // and 8.
            std::size_t from = std::max(offsets_[next_], pos_);
            if (from >= end) return;
            const void* line_end = std::memchr(text_ + from, '\n', end - from);
            if (!line_end) return;
            out_.cuts.push_back(static_cast<std::size_t>(static_cast<const char*>(line_end) - text_) + 1);
            ++next_;
        }
    }

    CsvRecords finish(bool complete) {
        out_.complete = complete;
        // Offsets left without a line end get the text's size, so there is one cut per offset.
        out_.cuts.resize(offsets_.size(), size_);
        return std::move(out_);
    }

    const char* text_;
    std::size_t size_;
    const std::vector<std::size_t>& offsets_;
    std::size_t pos_ = 0;
    std::size_t next_ = 0;
    CsvRecords out_;
};

}  // namespace

CsvRecords csv_records(const char* text, std::size_t size, const std::vector<std::size_t>& offsets) {
    return Scan(text, size, offsets).run();
}

}  // namespace hlv::node_socket
