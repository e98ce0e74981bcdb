// Where the records of a CSV file begin and end, told as pandas' C reader
// tells them with its defaults: comma-separated, '"' quoting with doubled
// quotes inside, LF, CR LF or CR line ends, empty and blank-only lines
// skipped.  A reader that starts in the middle of a file uses it to find a
// cut it can prove is a record boundary.  Plain C++ over raw bytes of any
// encoding that writes these characters as their ASCII bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk_file/block_file.hpp"

namespace hlv::disk_file {

enum class CsvState : std::uint8_t {
    record_start,
    blank_line,      // only blanks so far on this line
    after_blank_cr,  // a CR ended a skipped line
    field_start,
    in_field,
    in_quotes,
    quote_in_quotes,  // a quote inside quotes: closing, or the first of a doubled one
    after_cr,         // a CR ended the record; an LF may follow
};

inline constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);

// One record: [begin, end) of the scanned text, `end` past its line end.  A
// record that began before the scan started has `begin` kUnknown.
struct CsvRecord {
    std::size_t begin = 0, end = 0, fields = 0;
};

class CsvScanner {
public:
    explicit CsvScanner(CsvState state = CsvState::record_start) : state_(state) {}

    // Scans text[pos, size), calling `on_record(const CsvRecord&)` for every
    // record that ends; it returns false to stop there.  `at_end` says the
    // text ends the file, which closes a last record without a line end.
    // Returns where the scan stopped.
    template <class OnRecord>
    std::size_t scan(std::string_view text, std::size_t pos, bool at_end, OnRecord&& on_record);

    CsvState state() const { return state_; }
    // A quote where no CSV writer puts one: inside an unquoted field, or a
    // closing quote followed by more text.  pandas reads such quotes as text.
    bool stray_quote() const { return stray_quote_; }
    // The text ended the file inside quotes, which pandas refuses.
    bool open_quote_at_end() const { return open_quote_at_end_; }

private:
    CsvState state_;
    std::size_t begin_ = kUnknown, fields_ = 1;
    bool stray_quote_ = false, open_quote_at_end_ = false;
};

// The first record of the file (the header), with any empty lines before it
// and a UTF-8 byte-order mark; lines are held to `line_limit` bytes.
struct HeaderRecord {
    std::string text;
    std::size_t fields = 0;
};
HeaderRecord read_header(const BlockFile& file, std::uint64_t line_limit);

// The records of `text` from `cut`, the offset just after a line break,
// when it can be told whether that line break ended a record or lay inside
// quotes: the records from the first boundary proved, or nothing.  Without
// a quote anywhere after the cut, and at the file's end, the line break
// ended a record; otherwise both readings are tried and the one that reads
// as CSV of `fields` fields is kept.
struct CutRecords {
    std::size_t boundary = 0;  // the first offset proved to start a record
    std::vector<CsvRecord> records;
};
std::optional<CutRecords> records_after_cut(std::string_view text, std::size_t cut, bool at_end, std::size_t fields);

// The records of `text` from `from`, a record boundary.
std::vector<CsvRecord> records_from(std::string_view text, std::size_t from, bool at_end);

// The first record from `boundary`, a record boundary: the file offset just
// past it and its field count; nothing when no record follows.
struct FileRecord {
    std::uint64_t end = 0;
    std::size_t fields = 0;
};
std::optional<FileRecord> first_record_at(const BlockFile& file, std::uint64_t boundary);

// The offset of the first record that begins at or after `target`, read
// sequentially from `boundary`, a known record boundary; the file size when
// none does.
std::uint64_t first_record_from(const BlockFile& file, std::uint64_t boundary, std::uint64_t target);

// The offset where the last `rows` records of the file begin, read
// sequentially from `boundary`; `boundary` itself when the file has fewer.
std::uint64_t last_records_from(const BlockFile& file, std::uint64_t boundary, std::size_t rows);

// ---------------------------------------------------------------------------

template <class OnRecord>
std::size_t CsvScanner::scan(std::string_view text, std::size_t pos, bool at_end, OnRecord&& on_record) {
    const char* const data = text.data();
    const std::size_t size = text.size();
    auto finish = [&](std::size_t end) {
        CsvRecord record{begin_, end, fields_};
        state_ = CsvState::record_start;
        return on_record(record);
    };
    std::size_t i = pos;
    while (i < size) {
        const char c = data[i];
        switch (state_) {
        case CsvState::record_start:
            if (c == '\n') {
                ++i;
                break;
            }
            if (c == '\r') {
                state_ = CsvState::after_blank_cr;
                ++i;
                break;
            }
            begin_ = i;
            fields_ = 1;
            if (c == ' ' || c == '\t') {
                state_ = CsvState::blank_line;
                ++i;
            } else {
                state_ = CsvState::field_start;
            }
            break;
        case CsvState::blank_line:
            if (c == '\n') {
                state_ = CsvState::record_start;
                ++i;
            } else if (c == '\r') {
                state_ = CsvState::after_blank_cr;
                ++i;
            } else if (c == ' ' || c == '\t') {
                ++i;
            } else {
                // pandas reads the blanks again as the start of a field.
                state_ = CsvState::in_field;
            }
            break;
        case CsvState::after_blank_cr:
            // pandas swallows an LF or a comma after the CR of a skipped line.
            state_ = CsvState::record_start;
            if (c == '\n' || c == ',') ++i;
            break;
        case CsvState::in_quotes: {
            const void* quote = std::memchr(data + i, '"', size - i);
            if (!quote) {
                i = size;
                break;
            }
            i = static_cast<std::size_t>(static_cast<const char*>(quote) - data) + 1;
            state_ = CsvState::quote_in_quotes;
            break;
        }
        case CsvState::in_field:
            while (i < size && data[i] != ',' && data[i] != '\n' && data[i] != '\r' && data[i] != '"') ++i;
            if (i == size) break;
            [[fallthrough]];
        case CsvState::field_start:
        case CsvState::quote_in_quotes: {
            // After a closing quote, a quote is a doubled one and other text
            // reads on as an unquoted field; in an unquoted field a quote is text.
            const char d = data[i++];
            if (d == ',') {
                ++fields_;
                state_ = CsvState::field_start;
            } else if (d == '\n') {
                if (!finish(i)) return i;
            } else if (d == '\r') {
                state_ = CsvState::after_cr;
            } else if (d == '"') {
                if (state_ == CsvState::in_field) stray_quote_ = true;
                else state_ = CsvState::in_quotes;
            } else {
                stray_quote_ = stray_quote_ || state_ == CsvState::quote_in_quotes;
                state_ = CsvState::in_field;
            }
            break;
        }
        case CsvState::after_cr:
            if (c == '\n') ++i;
            if (!finish(i)) return i;
            break;
        }
    }
    if (!at_end) return size;
    switch (state_) {
    case CsvState::field_start:
    case CsvState::in_field:
    case CsvState::quote_in_quotes:
    case CsvState::after_cr:
        finish(size);
        break;
    case CsvState::in_quotes:
        open_quote_at_end_ = true;
        break;
    default:
        break;
    }
    return size;
}

}  // namespace hlv::disk_file
