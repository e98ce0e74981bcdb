// The head of a peer's answer body, kept under a bound on its decoded size.
//
// An error text needs only the start of a body, and a body may be of any
// size, or a few kilobytes of gzip that expand to gigabytes.  The pieces go
// in as they arrive, still coded as sent; they are expanded here no further
// than the bound, so no road that reads a body this way can be made to hold
// more:
//
//   hlv::BodyHead head(response.headers.get("Content-Encoding"), limit);
//   for each piece as it arrives: if (!head.take(piece)) stop reading, close;
//   head.bytes() ... head.cut() ...
#pragma once
#include "common/pch.hpp"

namespace hlv {

namespace py = pybind11;

class BodyHead {
public:
    // `content_encoding`: the answer's Content-Encoding value, or None.  The
    // codings the HTTP clients expand (gzip, x-gzip, deflate) are expanded;
    // a body under any other coding, or a chain of codings, is kept as sent.
    BodyHead(py::handle content_encoding, std::size_t limit);

    // Takes the next piece of the body as sent; false once the head is
    // complete (the bound is passed or the coded body has ended).
    bool take(py::handle piece);
    // The head: the decoded body, or its first `limit` bytes.
    py::bytes bytes() const;
    // Whether the body goes on past the bound.
    bool cut() const { return cut_; }

private:
    enum class Coding { as_sent, gzip, deflate, expanding };

    bool keep(std::string_view part);
    bool expand(py::object coded);

    std::size_t limit_;
    Coding coding_;
    std::string kept_;
    std::string first_bytes_;  // of a deflate body, until its form is known
    py::object decompressor_;
    bool cut_ = false;
};

}  // namespace hlv
