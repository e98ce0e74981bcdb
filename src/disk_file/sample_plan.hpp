// How the bottom and random readers size and place their reads of a CSV
// file, and the assembly of the whole records they keep.  Plain C++.
//
// The row estimate only sizes the first reads: a reader that finds fewer
// rows than it was asked for reads on until it has them or the file ends.
#pragma once
#include <cstdint>
#include <string>

namespace hlv::disk_file {

struct BottomPlan {
    std::uint64_t read_from_here = 0;
    std::uint64_t delta = 0;
};

// Spans spread over the data rows (the bytes after the header): span i
// starts somewhere in the i-th of `spans` equal strides, at a place of its
// own so that spans do not line up with a period of the rows.  When the
// spans would cover the strides, the data is read whole.
struct RandomPlan {
    std::int64_t spans = 1;
    std::int64_t rows_needed_per_span = 0;
    std::uint64_t bytes_per_span = 0;
    std::uint64_t stride = 0;
    bool whole = false;
};

// Both need a row estimate above 0 (callers raise the division error first);
// the random plan needs `samples` above 0 as well.
BottomPlan plan_bottom(std::uint64_t file_size, double estimated_rows, std::int64_t samples);
RandomPlan plan_random(std::uint64_t data_size, double estimated_rows, std::int64_t samples);

// The header record, refused past `line_limit` bytes a line, then the last
// `samples` records of the file (all of them when it has fewer).
std::string assemble_bottom(const std::string& path, std::int64_t estimated_rows, std::int64_t samples, std::uint64_t line_limit);

// The text of a random sample for pandas to parse.  When the first data row
// has more fields than the header, pandas takes its leading fields as the
// index, and rows with more fields than it have no place; so that the sample
// parses as the file does, that first row then stands first in the text as
// well, and is no row of the sample: `leading_row` says so.
struct RandomSample {
    std::string text;
    bool leading_row = false;
};

// The header record, then `samples` distinct records drawn by `seed` from
// spans over the whole file, in random order (all of them in file order when
// it has fewer).  The spans stand at the same places on every call, so that
// the pages they read stay cached; what is drawn from them changes.
RandomSample assemble_random(const std::string& path, std::int64_t estimated_rows, std::int64_t samples,
                             std::uint64_t line_limit, std::uint64_t seed);

}  // namespace hlv::disk_file
