/*
 * Reads byte ranges of a file through a descriptor the object owns, and times the reading of a
 * file's first and last blocks. System call failures become an OsFailure with errno and the path,
 * while reaching the end of the file just gives a shorter result.
 */
#include "disk_file/block_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>


namespace hlv::disk_file {

namespace {

[[noreturn]] void fail(const std::string& path) { throw OsFailure{errno, path}; }

}  // namespace

BlockFile::BlockFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), path_(path) {
    // When this throws, the destructor does not run, so close is not called on the failed
    // descriptor.
    if (fd_ < 0) fail(path_);
}

BlockFile::~BlockFile() { ::close(fd_); }

std::uint64_t BlockFile::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) fail(path_);
    return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t BlockFile::read_into(std::uint64_t offset, char* out, std::uint64_t length) const {
    std::uint64_t got = 0;
    // pread may return fewer bytes than asked, so the loop goes on until length is reached or 0
    // marks the end of the file.
    while (got < length) {
        ssize_t n = ::pread(fd_, out + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(path_);
        }
        if (n == 0) break;
        got += static_cast<std::uint64_t>(n);
    }
    return got;
}

std::string BlockFile::read_at(std::uint64_t offset, std::uint64_t length) const {
    std::string out(length, '\0');
    out.resize(read_into(offset, out.data(), length));
    return out;
}

namespace {

TimedBlock timed_read(const BlockFile& file, std::uint64_t offset, std::uint64_t length) {
    auto start = std::chrono::steady_clock::now();
    TimedBlock block{file.read_at(offset, length)};
    block.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return block;
}

}  // namespace

EdgeBlocks read_edge_blocks(const std::string& path, std::uint64_t block_size) {
    BlockFile file(path);
    EdgeBlocks edges;
    edges.file_size = file.size();
    edges.top = timed_read(file, 0, block_size);
    // Keeps the offset from going below zero. A 10000-byte file with 4096-byte blocks has its
    // bottom block at 5904; a 100-byte file is read whole both times.
    std::uint64_t delta = std::min(edges.file_size, block_size);
    edges.bottom = timed_read(file, edges.file_size - delta, delta);
    return edges;
}

}  // namespace hlv::disk_file
