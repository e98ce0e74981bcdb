// A file read by byte offsets, for block reads of large CSV files.
// Plain C++; a failing system call throws OsFailure.
#pragma once
#include <cstdint>
#include <string>

namespace hlv::disk_file {

// errno of a failed system call and the path it was made on.
struct OsFailure {
    int error;
    std::string path;
};

class BlockFile {
public:
    explicit BlockFile(const std::string& path);
    BlockFile(const BlockFile&) = delete;
    BlockFile& operator=(const BlockFile&) = delete;
    ~BlockFile();

    const std::string& path() const { return path_; }
    std::uint64_t size() const;
    // Up to `length` bytes from `offset`; fewer only at the end of the file.
    std::string read_at(std::uint64_t offset, std::uint64_t length) const;
    // The same into `out`, which has room for `length`; the count read.
    std::uint64_t read_into(std::uint64_t offset, char* out, std::uint64_t length) const;

private:
    int fd_;
    std::string path_;
};

// A block and the wall-clock seconds its read took.
struct TimedBlock {
    std::string data;
    double seconds = 0.0;
};

// The first and the last block of a file, as the read statistics measure them.
struct EdgeBlocks {
    std::uint64_t file_size = 0;
    TimedBlock top, bottom;
};

EdgeBlocks read_edge_blocks(const std::string& path, std::uint64_t block_size);

}  // namespace hlv::disk_file
