/*
 * Compresses a message body into one LZ4 frame and expands a received frame under a byte limit,
 * both directly in connection buffers. A sender reserves the bound first and then compresses, with
 * both steps using the same preferences. Expansion grows its buffer step by step, so memory
 * follows what the frame really yields instead of what its header claims. LZ4 error codes become
 * Python exceptions.
 */
#include "node_socket/lz4_codec.hpp"

#include <lz4frame.h>

#include <algorithm>
#include <memory>

#include "common/errors.hpp"

namespace hlv::node_socket {

namespace {

// lz4.frame.compress's defaults: independent 64 KiB blocks, no checksums,
// the content size in the header.
LZ4F_preferences_t preferences(std::size_t size) {
    LZ4F_preferences_t prefs = LZ4F_INIT_PREFERENCES;
    prefs.frameInfo.blockSizeID = LZ4F_max64KB;
    prefs.frameInfo.blockMode = LZ4F_blockIndependent;
    // LZ4 takes 0 as an unknown size, so a frame of an empty body declares none.
    prefs.frameInfo.contentSize = size;
    return prefs;
}

[[noreturn]] void lz4_failed(const char* call, std::size_t code) {
    raise(PyExc_RuntimeError, std::string(call) + " failed with code: " + LZ4F_getErrorName(code));
}

[[noreturn]] void past_limit(const ExpansionLimit& limit) {
    raise(PyExc_ValueError, "The worker's message expands to more than the limit of " +
                                std::to_string(limit.bytes) + " bytes (" + limit.what + ")");
}

using Decompressor = std::unique_ptr<LZ4F_dctx, decltype(&LZ4F_freeDecompressionContext)>;

// The unique_ptr frees the context on every way out, including the exceptions raised during
// expansion.
Decompressor decompressor() {
    LZ4F_dctx* dctx = nullptr;
    std::size_t code = LZ4F_createDecompressionContext(&dctx, LZ4F_VERSION);
    if (LZ4F_isError(code)) lz4_failed("LZ4F_createDecompressionContext", code);
    return {dctx, &LZ4F_freeDecompressionContext};
}

}  // namespace

// The bound holds only for the preferences it was computed with, so it must share them with
// `lz4_compress`.
std::size_t lz4_bound(std::size_t size) {
    LZ4F_preferences_t prefs = preferences(size);
    return LZ4F_compressFrameBound(size, &prefs);
}

std::size_t lz4_compress(const char* src, std::size_t size, WireBuffer& out, std::size_t at) {
    LZ4F_preferences_t prefs = preferences(size);
    std::size_t written = LZ4F_compressFrame(out.data() + at, out.capacity() - at, src, size, &prefs);
    if (LZ4F_isError(written)) lz4_failed("LZ4F_compressFrame", written);
    return written;
}

std::size_t lz4_expand(const char* src, std::size_t size, WireBuffer& out, const ExpansionLimit& limit) {
    Decompressor dctx = decompressor();
    LZ4F_frameInfo_t info{};
    // Goes in as the bytes available and comes back as the header bytes read, where the body's
    // decoding starts.
    std::size_t consumed = size;
    std::size_t hint = LZ4F_getFrameInfo(dctx.get(), &info, src, &consumed);
    if (LZ4F_isError(hint)) lz4_failed("LZ4F_getFrameInfo", hint);
    // An undeclared size reads as 0 and passes here; the loop below then enforces the limit.
    if (info.contentSize > limit.bytes) past_limit(limit);
    // A declared size is taken as a first guess only: a frame may lie about it.
    std::size_t guess = info.contentSize > 0 ? info.contentSize : 4 * size;
    // The extra byte lets output of exactly the limit be told from output beyond it. With a limit
    // of 100 and a 10-byte frame of undeclared size this asks for min(40, 100) + 1 = 41 bytes;
    // later growth asks for 82, then 101.
    out.reserve(std::min<unsigned long long>(guess, limit.bytes) + 1);
    std::size_t in = consumed, produced = 0;
    {
        py::gil_scoped_release unlocked;
        while (hint != 0) {
            if (produced == out.capacity()) {
                if (produced > limit.bytes) break;
                out.reserve(std::min<unsigned long long>(2ULL * produced, limit.bytes + 1), produced);
            }
            std::size_t room = out.capacity() - produced, taken = size - in;
            // `room` and `taken` go in as space and input available and come back as bytes written
            // and read; a hint of 0 means the frame is complete.
            hint = LZ4F_decompress(dctx.get(), out.data() + produced, &room, src + in, &taken, nullptr);
            if (LZ4F_isError(hint)) break;
            in += taken;
            produced += room;
            if (taken == 0 && room == 0) break;  // the input ended inside the frame
        }
    }
    // Errors are raised only here, once the GIL is held again. The limit is tested before
    // completeness, because stopping at the limit also leaves a nonzero hint.
    if (LZ4F_isError(hint)) lz4_failed("LZ4F_decompress", hint);
    if (produced > limit.bytes) past_limit(limit);
    if (hint != 0) raise(PyExc_RuntimeError, "Frame incomplete. LZ4F_decompress returned: " + std::to_string(hint));
    return produced;
}

}  // namespace hlv::node_socket
