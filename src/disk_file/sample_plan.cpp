#include "disk_file/sample_plan.hpp"

#include <algorithm>
#include <cmath>

#include "disk_file/block_file.hpp"
#include "disk_file/byte_scan.hpp"

namespace hlv::disk_file {

BottomPlan plan_bottom(std::uint64_t file_size, double estimated_rows, std::int64_t samples) {
    double bytes_per_row = static_cast<double>(file_size) / estimated_rows;
    // nearbyint rounds a half to the even neighbour, as Python's round does.
    double wanted = std::nearbyint(1.05 * static_cast<double>(samples) * bytes_per_row);
    BottomPlan plan;
    plan.delta = wanted <= 0 ? 0 : std::min(file_size, static_cast<std::uint64_t>(wanted));
    plan.read_from_here = file_size - plan.delta;
    return plan;
}

RandomPlan plan_random(std::uint64_t file_size, double estimated_rows, std::int64_t samples) {
    const double size = static_cast<double>(file_size);
    const double wanted = static_cast<double>(samples);
    RandomPlan plan;
    plan.chunks = std::max<std::int64_t>(1, static_cast<std::int64_t>(estimated_rows / wanted));
    // At most one chunk for every 10 rows of the sample.
    if (plan.chunks * 10 > samples) plan.chunks = std::max<std::int64_t>(1, static_cast<std::int64_t>(wanted / 10.0));
    // Oversampling makes up for the rows cut at the edges of each chunk.
    double per_chunk = wanted / static_cast<double>(plan.chunks);
    if (samples < 50000) plan.rows_needed_per_chunk = static_cast<std::int64_t>(std::ceil(per_chunk * 1.3));
    else if (samples < 100000) plan.rows_needed_per_chunk = static_cast<std::int64_t>(std::ceil(per_chunk * 1.2));
    else plan.rows_needed_per_chunk = static_cast<std::int64_t>(per_chunk * 1.05);
    double bytes_per_row = size / estimated_rows;
    plan.bytes_to_read_per_chunk = static_cast<std::uint64_t>(static_cast<double>(plan.rows_needed_per_chunk) * bytes_per_row);
    plan.bytes_per_chunk = static_cast<std::uint64_t>(size / static_cast<double>(plan.chunks));
    plan.bytes_to_read_per_chunk = std::min(plan.bytes_to_read_per_chunk, plan.bytes_per_chunk);
    return plan;
}

std::string assemble_bottom(const std::string& path, std::int64_t estimated_rows, std::int64_t samples, std::uint64_t line_limit) {
    BlockFile file(path);
    std::string text = file.first_line(line_limit);
    BottomPlan plan = plan_bottom(file.size(), static_cast<double>(estimated_rows), samples);
    std::string block = file.read_at(plan.read_from_here, plan.delta);
    // The first line of the block is cut by its start (or is the header itself).
    std::size_t cut = after_first_line_break(block);
    if (cut != npos) text.append(block, cut, npos);
    return text;
}

std::string assemble_random(const std::string& path, std::int64_t estimated_rows, std::int64_t samples) {
    BlockFile file(path);
    const std::uint64_t file_size = file.size();
    RandomPlan plan = plan_random(file_size, static_cast<double>(estimated_rows), samples);
    std::string text;
    for (std::int64_t chunk_index = 0; chunk_index < plan.chunks; ++chunk_index) {
        std::uint64_t read_location = static_cast<std::uint64_t>(chunk_index) * plan.bytes_per_chunk;
        std::uint64_t bytes_to_read = std::min(plan.bytes_to_read_per_chunk, file_size - read_location);
        std::string chunk = file.read_at(read_location, bytes_to_read);
        std::size_t begin = chunk_index == 0 ? 0 : after_first_line_break(chunk);
        std::size_t end = after_last_line_break(chunk);
        if (begin != npos && end != npos && begin < end) text.append(chunk, begin, end - begin);
    }
    return text;
}

}  // namespace hlv::disk_file
