// Where the records of a CSV text end, read as the frame reader reads it:
// comma-separated, '"' quoting with doubled quotes inside a quoted field, and
// a quote opening a quoted field only at the start of a field.  Plain C++
// over the raw buffer, so the text can be checked and cut without Python.
#pragma once
#include <cstddef>
#include <vector>

namespace hlv::node_socket {

struct CsvRecords {
    // The text ends with a line end outside any quoted field: its last row is whole.
    bool complete = false;
    // For each offset asked for, the start of the first record that begins
    // after a line end at or past that offset (the text's size when none does).
    std::vector<std::size_t> cuts;
};

// `offsets` ascending.
CsvRecords csv_records(const char* text, std::size_t size, const std::vector<std::size_t>& offsets);

}  // namespace hlv::node_socket
