// How the bottom and random readers size and place their reads of a CSV file,
// and the assembly of the kept whole lines.  Plain C++.
#pragma once
#include <cstdint>
#include <string>

namespace hlv::disk_file {

struct BottomPlan {
    std::uint64_t read_from_here = 0;
    std::uint64_t delta = 0;
};

struct RandomPlan {
    std::int64_t chunks = 1;
    std::int64_t rows_needed_per_chunk = 0;
    std::uint64_t bytes_to_read_per_chunk = 0;
    std::uint64_t bytes_per_chunk = 0;
};

// Both need a row estimate above 0 (callers raise the division error first);
// the random plan needs `samples` above 0 as well.
BottomPlan plan_bottom(std::uint64_t file_size, double estimated_rows, std::int64_t samples);
RandomPlan plan_random(std::uint64_t file_size, double estimated_rows, std::int64_t samples);

// The header line, refused past `line_limit` bytes, then the end block
// without its first (cut) line.
std::string assemble_bottom(const std::string& path, std::int64_t estimated_rows, std::int64_t samples, std::uint64_t line_limit);

// The whole lines of every chunk, joined: chunk 0 from its start (the header),
// later chunks from after their first line break, each up to its last one.
std::string assemble_random(const std::string& path, std::int64_t estimated_rows, std::int64_t samples);

}  // namespace hlv::disk_file
