// The native workbook writer of the Excel export.  openpyxl writes the
// workbook's frame (parts, styles, sheet settings, header rows) with no data
// rows; the data rows are streamed here as sheet XML, column by column, and the
// whole package is deflated with zlib, without the GIL.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "common/pch.hpp"

namespace hlv::sheetmgr::xlsx {

namespace py = pybind11;

// One prepared value of an object column.
struct Value {
    enum Kind : char { Missing, Number, Bool, Text, EmptyText, EmptyNumber } kind = Missing;
    double number = 0;
    std::string text;  // escaped XML text
    bool preserve = false;
};

// One column: a NumPy buffer read in place, or prepared values.
struct Column {
    char kind = 0;  // 'i', 'u', 'f', 'b' for buffers, 'O' for prepared values
    const char* data = nullptr;
    py::ssize_t stride = 0;
    int itemsize = 0;
    std::vector<Value> values;
    std::string letters;
};

struct Table {
    std::vector<Column> columns;
    py::ssize_t rows = 0;
    bool index = false;  // a first column of row positions
    std::vector<py::object> keep_alive;
};

// The frame's cells ready for writing, or nothing when a value needs openpyxl
// (dates, other objects, characters that XML cannot hold).
std::optional<Table> prepare(py::handle frame, bool index);

// The data rows, from sheet row 2 on; all-missing rows are left out as the
// row writer of openpyxl does.
std::string rows_xml(const Table& table);

struct Entry {
    std::string name;
    std::string data;
};

// Writes the package: every entry of `frame_entries`, the named sheets with
// `rows` put before the end of their sheet data.
void write_package(const std::string& path, const std::vector<Entry>& frame_entries,
                   const std::vector<std::string>& data_sheets, const std::string& rows);

}  // namespace hlv::sheetmgr::xlsx
