#include "disk_file/sample_plan.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "disk_file/block_file.hpp"
#include "disk_file/byte_scan.hpp"
#include "disk_file/record_scan.hpp"

namespace hlv::disk_file {

namespace {

// Smaller reads cost the same system call and page cache.
constexpr std::uint64_t kMinRead = 64 * 1024;
// Enough for a few records to tell whether a cut lies inside quotes.
constexpr std::uint64_t kMinProof = 512;
// A bottom block this long without a cut it can prove is read from the header on.
constexpr std::uint64_t kMaxUnprovedBlock = 64ull << 20;

// A count of bytes worked out in floating point, held to `bound` while still
// a double: a huge sample over a small estimate gives a count far past any
// integer, whose cast would be undefined.
std::uint64_t bytes_within(double bytes, std::uint64_t bound) {
    if (!(bytes > 0)) return 0;
    return bytes >= static_cast<double>(bound) ? bound : static_cast<std::uint64_t>(bytes);
}

}  // namespace

BottomPlan plan_bottom(std::uint64_t file_size, double estimated_rows, std::int64_t samples) {
    double bytes_per_row = static_cast<double>(file_size) / estimated_rows;
    // nearbyint rounds a half to the even neighbour, as Python's round does.
    double wanted = std::nearbyint(1.05 * static_cast<double>(samples) * bytes_per_row);
    BottomPlan plan;
    plan.delta = bytes_within(wanted, file_size);
    plan.read_from_here = file_size - plan.delta;
    return plan;
}

RandomPlan plan_random(std::uint64_t data_size, double estimated_rows, std::int64_t samples) {
    const double wanted = static_cast<double>(samples);
    RandomPlan plan;
    // Ten rows a span as a rule, at least ten spans however small the sample,
    // and a bound on the reads of a very large one.
    plan.spans = std::max<std::int64_t>(std::min<std::int64_t>(samples, 10), std::min<std::int64_t>(samples / 10, 10000));
    // Oversampling, and a row for the ones cut at the edges of small spans.
    const double per_span = wanted / static_cast<double>(plan.spans);
    if (samples < 50000) plan.rows_needed_per_span = static_cast<std::int64_t>(std::ceil(per_span * 1.3));
    else if (samples < 100000) plan.rows_needed_per_span = static_cast<std::int64_t>(std::ceil(per_span * 1.2));
    else plan.rows_needed_per_span = static_cast<std::int64_t>(per_span * 1.05);
    plan.rows_needed_per_span += 1;
    // A nonsensical (negative) estimate sizes the spans at nothing: they read on.
    const double bytes_per_row = std::max(0.0, static_cast<double>(data_size) / estimated_rows);
    // A span longer than the data would only be read as the data.
    plan.bytes_per_span = bytes_within(std::ceil(static_cast<double>(plan.rows_needed_per_span) * bytes_per_row), data_size);
    plan.stride = data_size / static_cast<std::uint64_t>(plan.spans);
    // Spans over half the data or more: reading it whole costs at most twice.
    plan.whole = plan.stride == 0 || 2.0 * static_cast<double>(plan.bytes_per_span) * static_cast<double>(plan.spans) >=
                                         static_cast<double>(data_size);
    return plan;
}

std::string assemble_bottom(const std::string& path, std::int64_t estimated_rows, std::int64_t samples, std::uint64_t line_limit) {
    BlockFile file(path);
    const HeaderRecord header = read_header(file, line_limit);
    const std::uint64_t size = file.size(), data_start = header.text.size();
    std::string text = header.text;
    if (samples <= 0 || data_start >= size) return text;
    const auto wanted = static_cast<std::size_t>(samples);
    std::uint64_t length = std::max(plan_bottom(size, static_cast<double>(estimated_rows), samples).delta, kMinRead);
    std::string block;  // the file from `start` to its end
    std::uint64_t start = size;
    while (true) {
        const std::uint64_t from = size - std::min(size - data_start, length);
        block.insert(0, file.read_at(from, start - from));
        start = from;
        std::optional<CutRecords> found;
        if (start == data_start) {
            found = CutRecords{0, records_from(block, 0, true)};
        } else if (std::size_t cut = after_first_line_break(block); cut != npos) {
            found = records_after_cut(block, cut, true, header.fields);
        }
        const std::size_t rows = found ? found->records.size() : 0;
        if (found && (rows >= wanted || start == data_start)) {
            text.append(block, rows > wanted ? found->records[rows - wanted].begin : found->boundary);
            return text;
        }
        if (!found && block.size() >= kMaxUnprovedBlock) {
            const std::uint64_t first = last_records_from(file, data_start, wanted);
            return text + file.read_at(first, size - first);
        }
        // Rows longer than the estimate said: read back far enough for the rest.
        const double factor = rows == 0 ? 4.0 : std::clamp(1.25 * static_cast<double>(wanted) / static_cast<double>(rows), 2.0, 64.0);
        length = bytes_within(static_cast<double>(length) * factor, size);
    }
}

namespace {

// One span of the random reader: the whole records from its first one on,
// up to where the next span's records begin.
struct Span {
    std::uint64_t first = 0, end = 0, limit = 0;
    std::uint64_t step = 0;  // bytes to read next
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> rows;  // [begin, end) in `text`
    bool done() const { return end >= limit; }
};

class RandomReader {
public:
    RandomReader(const std::string& path, std::uint64_t line_limit)
        : file_(path), header_(read_header(file_, line_limit)), size_(file_.size()),
          first_(first_record_at(file_, header_.text.size())),
          fields_(first_ ? std::max(header_.fields, first_->fields) : header_.fields) {}

    RandomSample assemble(double estimated_rows, std::int64_t samples, std::uint64_t seed) {
        const std::uint64_t data_start = header_.text.size();
        RandomSample sample{header_.text};
        if (samples <= 0 || !first_) return sample;
        const RandomPlan plan = plan_random(size_ - data_start, estimated_rows, samples);
        std::vector<Span> spans = plan.whole ? whole(data_start) : spread(plan, data_start);
        read_until(spans, static_cast<std::size_t>(samples));
        sample.leading_row = fields_ > header_.fields;
        if (sample.leading_row) append_row(sample.text, file_.read_at(data_start, first_->end - data_start));
        sample.text += drawn(spans, static_cast<std::size_t>(samples), seed);
        return sample;
    }

private:
    // `wanted` of the spans' rows drawn at random, in random order; all of
    // them in file order when there are no more.  pandas then parses only these.
    static std::string drawn(const std::vector<Span>& spans, std::size_t wanted, std::uint64_t seed) {
        std::vector<std::string_view> rows;
        for (const Span& span : spans) {
            for (const auto& [begin, end] : span.rows) rows.push_back(std::string_view(span.text).substr(begin, end - begin));
        }
        if (rows.size() > wanted) {
            std::mt19937_64 random(seed);
            for (std::size_t i = 0; i < wanted; ++i) {
                std::swap(rows[i], rows[std::uniform_int_distribution<std::size_t>(i, rows.size() - 1)(random)]);
            }
            rows.resize(wanted);
        }
        std::string text;
        for (std::string_view row : rows) append_row(text, row);
        return text;
    }

    static void append_row(std::string& text, std::string_view row) {
        text += row;
        // The file's last row may lack a line end.
        if (row.back() != '\n' && row.back() != '\r') text += '\n';
    }

    std::vector<Span> whole(std::uint64_t data_start) const {
        Span span;
        span.first = span.end = data_start;
        span.limit = span.step = size_;
        return {span};
    }

    // A span in every stride, each proved to begin at a record, and before
    // them the rows above the first span.  The places within the strides
    // follow the golden ratio: spread evenly, in step with no period.
    std::vector<Span> spread(const RandomPlan& plan, std::uint64_t data_start) {
        constexpr double golden = 0.6180339887498949;
        std::vector<Span> spans(1);
        spans[0].first = spans[0].end = data_start;
        spans[0].step = plan.bytes_per_span;
        for (std::int64_t i = 0; i < plan.spans; ++i) {
            const std::uint64_t from = data_start + static_cast<std::uint64_t>(i) * plan.stride;
            const std::uint64_t to = i + 1 == plan.spans ? size_ : from + plan.stride;
            const std::uint64_t room = to - from > plan.bytes_per_span ? to - from - plan.bytes_per_span : 0;
            const double place = std::fmod(golden * static_cast<double>(i + 1), 1.0);
            const auto start = from + static_cast<std::uint64_t>(place * static_cast<double>(room));
            Span span = open(start, plan.bytes_per_span, to, spans.back().end);
            spans.back().limit = span.first;
            spans.push_back(std::move(span));
        }
        spans.back().limit = size_;
        return spans;
    }

    // The span read from `start`, up to `to`, from the first record it can
    // prove, with about `bytes` of records; else from the first record after
    // `start` that a sequential read from `boundary` finds.  A read too short
    // for the proof is made again longer, once.
    Span open(std::uint64_t start, std::uint64_t bytes, std::uint64_t to, std::uint64_t boundary) {
        Span span;
        span.step = bytes;
        std::uint64_t length = std::min(std::max(bytes, kMinProof), to - start);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const std::string piece = file_.read_at(start, length);
            const std::size_t cut = after_first_line_break(piece);
            std::optional<CutRecords> found;
            if (cut != npos) found = records_after_cut(piece, cut, start + piece.size() >= size_, fields_);
            if (found) {
                span.first = span.end = start + found->boundary;
                take(span, piece, found->boundary, found->records, found->boundary + bytes);
                return span;
            }
            if (start + length >= to) break;
            length = std::min(std::max(4 * length, kMinRead), to - start);
        }
        span.first = span.end = first_record_from(file_, boundary, start);
        return span;
    }

    // The records of `piece` from `from` that end by `upto`, the first one at the least.
    void take(Span& span, const std::string& piece, std::size_t from, const std::vector<CsvRecord>& records,
              std::size_t upto = npos) {
        auto last = records.begin();
        const std::size_t base = span.text.size() - from;
        while (last != records.end() && (last == records.begin() || last->end <= upto)) {
            // pandas leaves out a row with more fields than the first row allows.
            if (last->fields <= fields_) span.rows.emplace_back(base + last->begin, base + last->end);
            ++last;
        }
        if (last == records.begin()) return;
        const std::size_t end = std::prev(last)->end;
        span.text.append(piece, from, end - from);
        span.end += end - from;
    }

    void extend(Span& span, std::uint64_t bytes) {
        const std::uint64_t to = std::min(span.limit, span.end + std::max({bytes, span.step, kMinProof}));
        const std::string piece = file_.read_at(span.end, to - span.end);
        const bool at_limit = to >= span.limit;
        const std::vector<CsvRecord> records = records_from(piece, 0, at_limit);
        const std::uint64_t read = to - span.end;
        take(span, piece, 0, records);
        // A record longer than the read: twice as much next time.
        span.step = records.empty() ? 2 * read : read;
        if (at_limit) span.end = span.limit;
    }

    // More of every span until the rows are there or the spans meet.
    void read_until(std::vector<Span>& spans, std::size_t wanted) {
        while (true) {
            std::size_t rows = 0, active = 0;
            std::uint64_t bytes = 0;
            for (const Span& span : spans) {
                rows += span.rows.size();
                bytes += span.text.size();
                active += !span.done();
            }
            if (rows >= wanted || active == 0) return;
            const double per_row = rows == 0 ? 0.0 : static_cast<double>(bytes) / static_cast<double>(rows);
            const std::uint64_t each =
                bytes_within(1.25 * static_cast<double>(wanted - rows) * per_row / static_cast<double>(active), size_);
            for (Span& span : spans) {
                if (!span.done()) extend(span, each);
            }
        }
    }

    BlockFile file_;
    HeaderRecord header_;
    std::uint64_t size_;
    std::optional<FileRecord> first_;  // the first data row
    std::size_t fields_;               // the most a row may have
};

}  // namespace

RandomSample assemble_random(const std::string& path, std::int64_t estimated_rows, std::int64_t samples,
                             std::uint64_t line_limit, std::uint64_t seed) {
    return RandomReader(path, line_limit).assemble(static_cast<double>(estimated_rows), samples, seed);
}

}  // namespace hlv::disk_file
