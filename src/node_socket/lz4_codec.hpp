// LZ4 frames of message bodies, built and expanded in connection buffers.
#pragma once
#include <cstddef>
#include <string>

#include "node_socket/wire_buffer.hpp"

namespace hlv::node_socket {

// The most bytes `lz4_compress` may write for `size` bytes of input.
std::size_t lz4_bound(std::size_t size);

// Writes one LZ4 frame of `src` at `out.data() + at`, with the frame settings
// the lz4 package uses by default (content size stored), and returns its
// size.  `out` must hold `at + lz4_bound(size)` bytes.  Runs without the GIL.
std::size_t lz4_compress(const char* src, std::size_t size, WireBuffer& out, std::size_t at);

// Raised when an expansion would pass its limit; `what` names the limit.
struct ExpansionLimit {
    unsigned long long bytes;
    std::string what;
};

// Expands the LZ4 frame(s) of `src` into `out` and returns the size.  The
// frame's declared content size, and then the bytes actually produced, are
// checked against `limit.bytes` before `out` grows past them; passing it
// raises ValueError.  A damaged or cut frame raises RuntimeError.
std::size_t lz4_expand(const char* src, std::size_t size, WireBuffer& out, const ExpansionLimit& limit);

}  // namespace hlv::node_socket
