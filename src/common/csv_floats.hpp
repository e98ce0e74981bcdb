// Doubles of chosen columns of CSV text, each the double nearest its text.
//
// pandas' C reader finds rows and fields fast, but its fast float parser
// misses the nearest double of some long texts, and its exact one calls
// back into Python for every value.  This reader walks the same text once,
// in the dialect pandas reads by default (comma, double quote, a header
// line, blank lines skipped, rows with more fields than the header
// dropped), and parses the chosen fields with the standard library's
// correctly rounded `from_chars`.  Its rows are checked against pandas'
// before they are used (csv_numbers.cpp): where the two differ by more than
// the last bit of a double, pandas' exact parser reads the text instead.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hlv {

class CsvFloatColumns {
public:
    enum Kind : std::uint8_t { number, gap, other };  // gap: an empty field
    struct Column {
        std::vector<double> values;
        std::vector<Kind> kinds;
    };

    // `wanted`: the positions of the columns, ascending.  `cr_ends_rows`:
    // whether a CR outside quotes ends a row (CR LF being one end);
    // `skip_blank_lines`: whether an empty line is no row.
    CsvFloatColumns(std::vector<std::size_t> wanted, bool cr_ends_rows, bool skip_blank_lines);

    // Reads on from the start of a row behind the header, which had this many fields.
    void continue_after_header(std::size_t header_fields);
    void feed(const char* data, std::size_t size);
    // Whether a quote was met: rows may then span line breaks.
    bool saw_quote() const { return saw_quote_; }
    // Ends the last row, which may lack its line break.
    void finish();
    const std::vector<Column>& columns() const { return columns_; }

private:
    void end_field();
    void end_row();
    bool wanted_now() const { return next_wanted_ < wanted_.size() && wanted_[next_wanted_] == field_index_; }

    std::vector<std::size_t> wanted_;
    bool cr_ends_rows_, skip_blank_lines_;
    std::vector<Column> columns_;
    std::vector<std::pair<double, Kind>> row_;  // the wanted fields of the current row
    std::string field_;
    std::size_t field_index_ = 0, next_wanted_ = 0, header_fields_ = 0;
    std::size_t offset_ = 0;  // bytes fed so far
    bool header_done_ = false, saw_quote_ = false, quoted_ = false, field_started_ = false, quote_seen_ = false, row_has_text_ = false, after_cr_ = false;
};

// One field's text as pandas reads a number, blanks around it: its nearest
// double, a gap (blanks alone), or other (no number, or out of a double's range).
std::pair<double, CsvFloatColumns::Kind> parse_csv_number(std::string_view field);

}  // namespace hlv
