// Numbers read from CSV text as they were written.
//
// pandas' C reader misses the nearest double for some texts of 16 digits or
// more (and some with an exponent), and reads whole numbers beside a gap as
// float64: digits past 2**53 are lost, and -9223372036854775808, its own
// missing marker, becomes a gap.  A scan of the text's bytes tells whether
// any number is long enough for either to happen.  Only then is the exact
// float parser asked for, and only then are the columns that may have lost
// digits read again as text and made whole numbers: nullable Int64, UInt64
// past int64, Python ints (NaN at a gap) past 64 bits.  Whole numbers beside
// a gap that a double holds (|v| <= 2**53) stay float64, as pandas reads
// them.  Every road that reads numbers from CSV text asks here.
#pragma once
#include "common/pch.hpp"

#include <pybind11/numpy.h>

#include "common/csv_floats.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hlv {

namespace py = pybind11;

// What a text holds; both true when it could not be scanned (an encoding
// whose digits are not its bytes, a source read in place by pandas).
struct NumberScan {
    bool long_numbers = true;  // a run of 16 digits or more, or a number with an exponent
    bool int64_min = true;     // the digits of -2**63
};

// A scan fed the text block by block, in order.
class NumberScanner {
public:
    void feed(const char* data, std::size_t size);
    NumberScan result() const { return {long_, int64_min_}; }

private:
    void find_int64_min(char c) {
        if (c == kInt64MinDigits[matched_]) {
            if (++matched_ == sizeof(kInt64MinDigits) - 1) int64_min_ = true, matched_ = 0;
        } else {
            matched_ = c == kInt64MinDigits[0] ? 1 : 0;
        }
    }

    // The digits of 2**63; its one 9 is its first digit, so a failed match
    // starts again at a 9 or not at all.
    static constexpr char kInt64MinDigits[] = "9223372036854775808";

    std::size_t run_ = 0;      // digits in the current run of digits and dots
    std::size_t matched_ = 0;  // leading digits of 2**63 matched so far
    int exponent_ = 0;         // 1 after a digit, 2 after a digit and an e
    bool long_ = false, int64_min_ = false;
};

// The scan of ASCII-compatible text in memory: bytes, or a BytesIO's buffer.
NumberScan scan_numbers(const char* data, std::size_t size);
NumberScan scan_buffer_numbers(py::handle buffer);

// The positions of the columns of `df` of NumPy's dtype of this kind and
// size: ('f', 8) for float64, ('O', the size of a pointer) for objects.
std::vector<Py_ssize_t> columns_of_dtype(py::handle df, char kind, py::ssize_t itemsize);

// The positions of the float64 columns of `df`, read from text of `scan`,
// whose values are whole numbers that may have lost digits or become gaps.
py::list columns_that_may_have_lost(py::handle df, const NumberScan& scan);

// `column` (a Series of whole-number texts, Python ints and gaps) as whole
// numbers (see above) on the index and name of `like`; None when a value is
// something else, or when float64 holds every one beside a gap.  A gap is
// None, NaN, or a text of the set `gap_texts` (the empty text without one).
py::object whole_number_column(py::handle column, py::handle like, py::handle gap_texts = py::handle());

// A read by pandas of the given options, made again where it must be.
using CsvRead = std::function<py::object(const py::dict& options)>;

// Where a text goes, block by block.
using TextSink = std::function<void(const char* data, std::size_t size)>;

// What a read's source offers beside pandas' reading of it.
struct CsvSource {
    // Feeds the whole text pandas reads to the sink, on any thread and
    // without the GIL: it is scanned while pandas reads it, and read again
    // for the doubles.  None where pandas reads only part of it (a chunk, a
    // row limit, a row filter); pandas' exact parser then reads the doubles.
    std::function<void(const TextSink& sink)> text;
    // The bytes [from, to) of the same text, and its size: a large text is
    // then read for the doubles in parts, one thread a part.
    std::function<void(std::uint64_t from, std::uint64_t to, const TextSink& sink)> range;
    std::uint64_t size = 0;
    NumberScan scan;               // without a text, what is known of it
    bool cr_ends_rows = true;      // as CsvFloatColumns takes them
    bool skip_blank_lines = true;
    bool whole_numbers = true;     // false where the reader is given every column's type
    // Set by the read to whether pandas' python engine made it, where the
    // read falls back to that engine: it has no exact float parser, so its
    // doubles are then read again from their texts.
    const bool* read_by_python = nullptr;
};

// `size` bytes at `data`, which outlive the read, as the text of `source`.
void add_memory_text(CsvSource& source, const char* data, std::size_t size);

// The float64 columns of `df`, pandas' fast reading of `source`'s text, with
// each value the double nearest its text; false (and `df` as it may be left)
// where there is no text or its rows are not pandas' rows.
bool nearest_doubles(py::object df, const CsvSource& source);

// `read(options)` of `source`, with every number as the text wrote it (see
// above).  Columns that may have lost digits are read again from the same
// source, `usecols` their positions and `dtype` object, so `read` must give
// the same rows each time it is called; where those rows are not pandas'
// rows, the same read is made again with those columns typed object.
py::object read_numbers_as_written(const py::dict& options, const CsvRead& read, const CsvSource& source);

}  // namespace hlv
