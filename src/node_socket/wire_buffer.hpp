// A growable byte buffer that lives as long as a connection, so that the
// parts of a stream reuse one allocation instead of making and freeing a
// whole-part buffer each.  It takes its memory from Python's raw allocator:
// usable without the GIL, and seen by tracemalloc like any other.
#pragma once
#include <cstddef>

namespace hlv::node_socket {

class WireBuffer {
public:
    WireBuffer() = default;
    WireBuffer(const WireBuffer&) = delete;
    WireBuffer& operator=(const WireBuffer&) = delete;
    ~WireBuffer();

    char* data() { return data_; }
    std::size_t capacity() const { return capacity_; }
    // At least `size` bytes, the first `keep` of them kept; throws std::bad_alloc.
    void reserve(std::size_t size, std::size_t keep = 0);

private:
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace hlv::node_socket
