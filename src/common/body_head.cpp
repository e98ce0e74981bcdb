#include "common/body_head.hpp"

#include <utility>

#include "common/pyutil.hpp"

namespace hlv {

namespace {

constexpr int max_wbits = 15;

std::string coding_name(py::handle content_encoding) {
    if (content_encoding.is_none()) return "";
    return py::str(content_encoding).attr("strip")().attr("lower")().cast<std::string>();
}

// "deflate" is sent both as a zlib stream and as bare deflate data; a zlib
// stream opens with a two-byte header that is a multiple of 31.
bool opens_zlib_stream(std::string_view two) {
    const auto cmf = static_cast<unsigned char>(two[0]);
    const auto flg = static_cast<unsigned char>(two[1]);
    return (cmf & 0x0f) == 8 && ((cmf << 8) | flg) % 31 == 0;
}

py::object decompressor(int wbits) { return import_attr("zlib", "decompressobj")(wbits); }

}  // namespace

BodyHead::BodyHead(py::handle content_encoding, std::size_t limit) : limit_(limit) {
    const std::string name = coding_name(content_encoding);
    if (name == "gzip" || name == "x-gzip") {
        coding_ = Coding::expanding;
        decompressor_ = decompressor(16 + max_wbits);
    } else {
        coding_ = name == "deflate" ? Coding::deflate : Coding::as_sent;
    }
}

bool BodyHead::keep(std::string_view part) {
    if (part.size() > limit_ - kept_.size()) {
        kept_.append(part.substr(0, limit_ - kept_.size()));
        cut_ = true;
        return false;
    }
    kept_.append(part);
    return true;
}

// Expands no further than one byte past the bound, leaving the rest of the
// coded data unread.  A coded body that is broken ends the head where it
// breaks: the head is for an error text, which is still worth showing.
bool BodyHead::expand(py::object coded) {
    for (;;) {
        py::object part;
        try {
            part = decompressor_.attr("decompress")(coded, limit_ + 1 - kept_.size());
        } catch (py::error_already_set& e) {
            if (!e.matches(import_attr("zlib", "error"))) throw;
            return false;
        }
        if (!keep(part.cast<std::string_view>()) || decompressor_.attr("eof").cast<bool>()) return false;
        coded = decompressor_.attr("unconsumed_tail");
        if (py::len(coded) == 0) return true;
    }
}

bool BodyHead::take(py::handle piece) {
    if (coding_ == Coding::as_sent) return keep(piece.cast<std::string_view>());
    if (coding_ == Coding::expanding) return expand(py::reinterpret_borrow<py::object>(piece));
    first_bytes_.append(piece.cast<std::string_view>());
    if (first_bytes_.size() < 2) return true;
    decompressor_ = decompressor(opens_zlib_stream(first_bytes_) ? max_wbits : -max_wbits);
    coding_ = Coding::expanding;
    return expand(py::bytes(std::exchange(first_bytes_, std::string())));
}

py::bytes BodyHead::bytes() const { return py::bytes(kept_); }

}  // namespace hlv
