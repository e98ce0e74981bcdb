// The native workbook writer of the Excel export.  openpyxl writes the
// workbook's frame (parts, styles, sheet settings, header rows) with no data
// rows; the data rows are streamed here as sheet XML, column by column, and the
// whole package is deflated with zlib, without the GIL.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/pch.hpp"

namespace hlv::sheetmgr::xlsx {

namespace py = pybind11;

// What a frame value becomes in a cell, decided once for both writers so that
// they write the same cells.
struct CellValue {
    enum Kind : char { Missing, Number, Bool, Text, Date } kind = Missing;
    double number = 0;  // Number (NaN and infinities are written empty), Bool
    py::object object;  // Text: the str written; Date: the value openpyxl writes as a date

    bool missing() const { return kind == Missing || (kind == Number && number != number); }
};

// Reads frame values into cell values.  Refuses, with a clear error, a text
// that a cell cannot hold: characters XML 1.0 has no place for, or more than
// the 32,767 characters of a cell.
class CellReader {
public:
    CellReader();
    CellValue read(py::handle value) const;

private:
    CellValue text(py::object value) const;
    CellValue date(py::handle value) const;
    py::object np_bool_, np_integer_, np_floating_, np_datetime64_, decimal_, na_, nat_, timestamp_, dates_;
};

// The shortest text that reads back as `x`; whole numbers as integers.
void put_number(std::string& out, double x);
// True when a number cell (a double) holds `n` exactly, as it holds every
// integer up to 2^53; larger ones are written as texts.
inline bool exact_in_cell(int64_t n) { return n >= -(int64_t(1) << 53) && n <= (int64_t(1) << 53); }
// A text that a reader would take for a formula or an error value.
bool formula_or_error_like(const char* s, Py_ssize_t n);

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
// (dates and times).
std::optional<Table> prepare(py::handle frame, bool index, const CellReader& reader);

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
