/*
 * Turns CSV text, handed over in chunks, into doubles and kinds for the wanted columns. `feed`
 * walks the bytes and keeps its state in members, so a field, a quoted stretch or a CR LF pair may
 * straddle two calls. Each separator runs `end_field`, which parses a wanted field into the
 * pending row, and each line end runs `end_row`, which moves that row into the columns. `finish`
 * has to follow the last chunk, or a final row without a line break is lost.
 */
#include "common/csv_floats.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace hlv {

namespace {

// A wanted field longer than this is no number pandas reads.
constexpr std::size_t kLongestNumber = 1024;

}  // namespace

std::pair<double, CsvFloatColumns::Kind> parse_csv_number(std::string_view field) {
    const char* first = field.data();
    const char* last = first + field.size();
    while (first < last && (*first == ' ' || *first == '\t')) ++first;
    while (last > first && (last[-1] == ' ' || last[-1] == '\t')) --last;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (first == last) return {nan, CsvFloatColumns::gap};
    // `from_chars` takes no leading plus, so "+5" is read from the 5. In "+-5" the plus stays, so
    // the text is refused rather than read as -5.
    if (*first == '+' && last - first > 1 && first[1] != '-') ++first;
    double value = 0;
    // Out of range (past the largest double, below the smallest) gives no
    // value: pandas' exact parser reads such a text.
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    // A number followed by anything else, such as "12x", stops short of `last` and is no number.
    if (error != std::errc() || end != last) return {nan, CsvFloatColumns::other};
    return {value, CsvFloatColumns::number};
}

// `columns_` is sized from the member `wanted_`, as the parameter has been moved from; this relies
// on `wanted_` being declared first.
CsvFloatColumns::CsvFloatColumns(std::vector<std::size_t> wanted, bool cr_ends_rows, bool skip_blank_lines)
    : wanted_(std::move(wanted)), cr_ends_rows_(cr_ends_rows), skip_blank_lines_(skip_blank_lines), columns_(wanted_.size()) {}

void CsvFloatColumns::end_field() {
    // One comparison is enough because the positions ascend; a repeated position would never match
    // and would block those after it.
    if (next_wanted_ < wanted_.size() && wanted_[next_wanted_] == field_index_) {
        row_.push_back(field_.size() > kLongestNumber ? std::pair{std::numeric_limits<double>::quiet_NaN(), other}
                                                      : parse_csv_number(field_));
        ++next_wanted_;
    }
    field_.clear();
    field_started_ = false;
    ++field_index_;
}

void CsvFloatColumns::end_row() {
    // An empty line before the header is skipped whatever the option says. A line holding only ""
    // or a space has text, so it counts as a row.
    const bool blank = !row_has_text_ && field_index_ == 0 && (skip_blank_lines_ || !header_done_);
    if (!blank) {
        end_field();
        if (!header_done_) {
            header_done_ = true;
            header_fields_ = field_index_;
        } else if (field_index_ <= header_fields_) {
            for (std::size_t k = 0; k < columns_.size(); ++k) {
                // A short row is padded with gaps, which keeps all columns equally long: with
                // wanted positions 0 and 2, the row "1,2" gives 1 and a gap.
                const auto [value, kind] = k < row_.size() ? row_[k] : std::pair{std::numeric_limits<double>::quiet_NaN(), gap};
                columns_[k].values.push_back(value);
                columns_[k].kinds.push_back(kind);
            }
        }
    }
    row_.clear();
    field_.clear();
    field_index_ = next_wanted_ = 0;
    row_has_text_ = quoted_ = quote_seen_ = field_started_ = false;
}

namespace {

// The bytes that end an unquoted run: separator, line ends, quote.
struct Specials {
    bool is[256] = {};
    Specials() { is[static_cast<unsigned char>(',')] = is[static_cast<unsigned char>('\n')] = is[static_cast<unsigned char>('\r')] = is[static_cast<unsigned char>('"')] = true; }
};
const Specials kSpecials;

}  // namespace

void CsvFloatColumns::feed(const char* data, std::size_t size) {
    std::size_t i = 0;
    if (offset_ == 0 && size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) i = 3;
    offset_ += size;
    while (i < size) {
        const char c = data[i];
        if (after_cr_) {
            after_cr_ = false;
            if (c == '\n') {
                ++i;
                continue;
            }
        }
        if (quoted_) {
            saw_quote_ = true;
            const auto* quote = static_cast<const char*>(std::memchr(data + i, '"', size - i));
            const std::size_t to = quote ? static_cast<std::size_t>(quote - data) : size;
            if (wanted_now()) field_.append(data + i, to - i);
            if (!quote) return;
            quoted_ = false;
            quote_seen_ = true;
            i = to + 1;
            continue;
        }
        if (quote_seen_) {
            quote_seen_ = false;
            // Judged on the byte after the quote, which may only come with the next chunk.
            if (c == '"') {  // a doubled quote inside quotes
                if (wanted_now()) field_.push_back(c);
                quoted_ = true;
                ++i;
                continue;
            }
        }
        if (!kSpecials.is[static_cast<unsigned char>(c)]) {
            std::size_t to = i + 1;
            while (to < size && !kSpecials.is[static_cast<unsigned char>(data[to])]) ++to;
            if (wanted_now()) field_.append(data + i, to - i);
            row_has_text_ = field_started_ = true;
            i = to;
            continue;
        }
        if (c == ',') {
            row_has_text_ = true;
            end_field();
        } else if (c == '\n' || (c == '\r' && cr_ends_rows_)) {
            end_row();
            after_cr_ = c == '\r';
        } else if (c == '"' && !field_started_) {
            quoted_ = row_has_text_ = field_started_ = saw_quote_ = true;
        } else {
            saw_quote_ |= c == '"';
            row_has_text_ = field_started_ = true;
            if (wanted_now()) field_.push_back(c);
        }
        ++i;
    }
}

void CsvFloatColumns::continue_after_header(std::size_t header_fields) {
    header_done_ = true;
    header_fields_ = header_fields;
    // Any nonzero offset turns off the mark check in `feed`.
    offset_ = 1;  // no byte-order mark behind the header
}

void CsvFloatColumns::finish() {
    // After a closing line break all of these are clear, so no extra row is added.
    if (quoted_ || quote_seen_ || row_has_text_ || !field_.empty()) end_row();
}

}  // namespace hlv
