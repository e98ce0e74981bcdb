#include "disk_file/record_scan.hpp"

#include <algorithm>

#include "disk_file/line_bound.hpp"

namespace hlv::disk_file {

namespace {

constexpr std::size_t kPiece = 1 << 20;

// The records of one reading of the text after a cut, and whether that
// reading meets a quote no CSV writer would put there.
struct Reading {
    std::vector<CsvRecord> records;
    std::size_t mismatched = 0;  // whole records whose field count is not the header's
    bool broken = false;
};

Reading read_as(std::string_view text, std::size_t cut, CsvState state, bool at_end, std::size_t fields) {
    Reading reading;
    CsvScanner scanner(state);
    scanner.scan(text, cut, at_end, [&](const CsvRecord& record) {
        if (record.begin != kUnknown && record.fields != fields) ++reading.mismatched;
        reading.records.push_back(record);
        return true;
    });
    reading.broken = scanner.stray_quote() || scanner.open_quote_at_end();
    return reading;
}

CutRecords from_boundary(std::vector<CsvRecord> records, std::size_t boundary) {
    records.erase(records.begin(), std::find_if(records.begin(), records.end(), [&](const CsvRecord& r) {
                      return r.begin != kUnknown && r.begin >= boundary;
                  }));
    return {boundary, std::move(records)};
}

// The first offset at which both readings end a record: from there on they
// are one reading, whichever was right at the cut.
std::size_t first_common_end(const Reading& a, const Reading& b) {
    auto i = a.records.begin();
    auto j = b.records.begin();
    while (i != a.records.end() && j != b.records.end()) {
        if (i->end == j->end) return i->end;
        if (i->end < j->end) ++i;
        else ++j;
    }
    return kUnknown;
}

}  // namespace

HeaderRecord read_header(const BlockFile& file, std::uint64_t line_limit) {
    const std::uint64_t size = file.size();
    LineBound bound(file.path(), line_limit);
    HeaderRecord header;
    CsvScanner scanner;
    std::size_t pos = 0, fed = 0, end = kUnknown;
    while (end == kUnknown) {
        const std::string piece = file.read_at(header.text.size(), 64 * 1024);
        header.text += piece;
        const bool at_end = piece.empty() || header.text.size() >= size;
        // pandas drops a UTF-8 byte-order mark before it reads the header.
        if (pos == 0 && header.text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
        pos = scanner.scan(header.text, pos, at_end, [&](const CsvRecord& record) {
            end = record.end;
            header.fields = record.fields;
            return false;
        });
        const std::size_t upto = end == kUnknown ? header.text.size() : end;
        bound.feed(std::string_view(header.text).substr(fed, upto - fed));
        fed = upto;
        if (at_end) break;
    }
    if (end != kUnknown) header.text.resize(end);
    return header;
}

std::optional<CutRecords> records_after_cut(std::string_view text, std::size_t cut, bool at_end, std::size_t fields) {
    const Reading outside = read_as(text, cut, CsvState::record_start, at_end, fields);
    const Reading inside = read_as(text, cut, CsvState::in_quotes, at_end, fields);
    // Inside quotes the first record began before the cut: it is not one of ours.
    auto after_inside = [&] { return from_boundary(inside.records, inside.records.front().end); };
    if (!outside.broken && inside.broken) return CutRecords{cut, outside.records};
    if (outside.broken && !inside.broken && inside.records.size() > 1 && inside.mismatched == 0) return after_inside();
    const std::size_t common = first_common_end(outside, inside);
    if (common != kUnknown) return from_boundary(outside.records, common);
    if (outside.broken || inside.broken) return std::nullopt;
    // Both read as CSV: the field counts decide.  Text without a quote after
    // the cut is inside quotes only if one field runs through all of it;
    // lines of a one-field file tell nothing of that.
    const bool outside_fits = !outside.records.empty() && outside.mismatched == 0 && (fields > 1 || !inside.records.empty());
    const bool inside_fits = inside.records.size() > 1 && inside.mismatched == 0;
    if (outside_fits && (inside.records.empty() || inside.mismatched > 0)) return CutRecords{cut, outside.records};
    if (inside_fits && outside.mismatched > 0) return after_inside();
    return std::nullopt;
}

std::vector<CsvRecord> records_from(std::string_view text, std::size_t from, bool at_end) {
    std::vector<CsvRecord> records;
    CsvScanner().scan(text, from, at_end, [&](const CsvRecord& record) {
        records.push_back(record);
        return true;
    });
    return records;
}

namespace {

// Feeds the file from `boundary` piece by piece to a scanner; `on_end` gets
// the file offset just past each record and its field count, and returns
// false to stop.
template <class OnEnd>
void scan_file_from(const BlockFile& file, std::uint64_t boundary, OnEnd&& on_end, std::uint64_t piece_size = kPiece) {
    const std::uint64_t size = file.size();
    CsvScanner scanner;
    bool going = true;
    for (std::uint64_t base = boundary; going && base < size; base += piece_size) {
        const std::string piece = file.read_at(base, piece_size);
        const bool at_end = base + piece.size() >= size;
        scanner.scan(piece, 0, at_end, [&](const CsvRecord& record) { return going = on_end(base + record.end, record.fields); });
        if (piece.size() < piece_size) break;
    }
}

}  // namespace

std::optional<FileRecord> first_record_at(const BlockFile& file, std::uint64_t boundary) {
    std::optional<FileRecord> found;
    // Most first records are short: a small piece spares reading ahead.
    scan_file_from(file, boundary, [&](std::uint64_t end, std::size_t fields) {
        found = FileRecord{end, fields};
        return false;
    }, 64 * 1024);
    return found;
}

std::uint64_t first_record_from(const BlockFile& file, std::uint64_t boundary, std::uint64_t target) {
    if (boundary >= target) return boundary;
    std::uint64_t found = file.size();
    scan_file_from(file, boundary, [&](std::uint64_t end, std::size_t) {
        if (end < target) return true;
        found = end;
        return false;
    });
    return found;
}

std::uint64_t last_records_from(const BlockFile& file, std::uint64_t boundary, std::size_t rows) {
    // The ends of the last rows + 1 records: the oldest is where the last rows begin.
    std::vector<std::uint64_t> ends(rows + 1, boundary);
    std::size_t seen = 0;
    scan_file_from(file, boundary, [&](std::uint64_t end, std::size_t) {
        ends[seen++ % ends.size()] = end;
        return true;
    });
    return seen <= rows ? boundary : ends[seen % ends.size()];
}

}  // namespace hlv::disk_file
