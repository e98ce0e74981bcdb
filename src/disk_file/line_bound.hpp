// A bound on the length of one line of CSV text fed in pieces: one line of
// hundreds of megabytes would otherwise be read, and parsed, whole before a
// single row of a preview or a sample comes out.  Plain C++.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace hlv::disk_file {

// A line longer than the bound: where it is, and the bound in bytes.
struct LineTooLong {
    std::string path;
    std::uint64_t line;
    std::uint64_t limit;
};

// Lines end at LF, CR LF or a lone CR, as the CSV readers end them; a line's
// length leaves its break out.  Quotes are not looked at: a quoted field
// with line breaks counts as several lines, each under the bound.
class LineBound {
public:
    LineBound(std::string path, std::uint64_t limit) : path_(std::move(path)), limit_(limit) {}

    // Throws LineTooLong as soon as the current line passes the bound.
    void feed(std::string_view piece);

private:
    std::string path_;
    std::uint64_t limit_;
    std::uint64_t line_ = 1, length_ = 0;
    bool after_cr_ = false;
};

}  // namespace hlv::disk_file
