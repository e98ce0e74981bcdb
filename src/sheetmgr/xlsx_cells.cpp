// Cells of the native workbook writer, as openpyxl lays them out: numbers
// as the shortest text that reads back as the same double (NaN and
// infinities as an empty value), true-or-false as 1 and 0, texts inline and
// escaped.
#include <charconv>
#include <cmath>
#include <cstdint>

#include "common/native_array.hpp"
#include "common/pyutil.hpp"
#include "sheetmgr/xlsx.hpp"

namespace hlv::sheetmgr::xlsx {

namespace {

// Turns a zero-based position into the column name by repeated division in a base 26 that has no
// zero digit, hence the n - 1 in each step. Position 25 becomes 26 and gives "Z"; position 26
// becomes 27, gives "A", leaves 1 and gives a second "A", so "AA".
std::string column_letters(py::ssize_t n) {
    std::string s;
    for (++n; n > 0; n = (n - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
    return s;
}

// The text is already known to be one that XML holds.
void escape(const char* s, py::ssize_t n, std::string& out) {
    // Only a lower bound, since each escaped character grows. Quotes need no escape because the
    // text ends up as element content, not in an attribute.
    out.reserve(n);
    for (py::ssize_t i = 0; i < n; ++i) {
        char c = s[i];
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\r': out += "&#13;"; break;  // kept, not folded into a line feed by readers
            default: out += c;
        }
    }
}

// Python's strip also removes 0x1C to 0x1F, which are not listed here: CellReader::text has
// already refused a text holding them.
bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Copies the escaped text into the value, so that writing the cell later needs no Python object.
void prepare_text(const py::object& o, Value& v) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o.ptr(), &n);
    if (!s) throw py::error_already_set();
    if (n == 0) {
        v.kind = Value::EmptyText;
        return;
    }
    v.kind = Value::Text;
    // openpyxl keeps the spaces of a text that differs from its stripped,
    // non-empty form; plain ASCII ends settle it without asking Python.
    auto plain = [](unsigned char c) { return c < 0x80 && !blank(c); };
    // A byte of 0x80 or more may belong to a Unicode space, which only Python's strip can tell. "a
    // " differs from "a" and is preserved; "  " strips to nothing and is not.
    if (!plain(s[0]) || !plain(s[n - 1])) {
        py::object stripped = o.attr("strip")();
        v.preserve = py::len(stripped) > 0 && !stripped.equal(o);
    }
    escape(s, n, v.text);
}

// False for a value that only openpyxl writes (a date or a time).
bool prepare_value(const CellReader& reader, PyObject* o, Value& v) {
    CellValue c = reader.read(o);
    switch (c.kind) {
        // The value keeps its default kind, Missing, for which put_cell writes no cell.
        case CellValue::Missing: return true;
        case CellValue::Date: return false;
        case CellValue::Text: prepare_text(c.object, v); return true;
        case CellValue::Bool: v.kind = Value::Bool; break;
        case CellValue::Number: v.kind = std::isfinite(c.number) ? Value::Number : Value::EmptyNumber; break;
    }
    // Kept for EmptyNumber too: is_missing needs it to tell NaN, which counts as missing, from an
    // infinity, which does not.
    v.number = c.number;
    return true;
}

// Fills the column from one series, either as a view of the array's memory or as values converted
// one by one. False means that this writer cannot take the column, and prepare then gives up the
// whole table. Expects table.rows to be set, as it sizes the prepared values.
bool prepare_column(py::handle series, Column& col, Table& table, const CellReader& reader) {
    py::object values = series.attr("to_numpy")();
    py::array array = py::array::ensure(values);
    if (!array) return false;
    array = readable_array(array);
    char kind = array.dtype().kind();
    if (kind == 'i' || kind == 'u' || kind == 'f' || kind == 'b') {
        col.kind = kind;
        col.data = static_cast<const char*>(array.data());
        col.stride = array.strides(0);
        col.itemsize = static_cast<int>(array.itemsize());
        // buffer_float reads only 4 and 8 byte floats, so other widths are turned down here.
        if (kind == 'f' && col.itemsize != 4 && col.itemsize != 8) return false;
        // col.data points into this array's memory, so the table must hold the array for as long
        // as the column is read.
        table.keep_alive.push_back(array);
        return true;
    }
    if (kind != 'O') return false;
    col.kind = 'O';
    col.values.resize(table.rows);
    // An object array holds its items as object pointers.
    const char* data = static_cast<const char*>(array.data());
    for (py::ssize_t r = 0; r < table.rows; ++r) {
        PyObject* item = *reinterpret_cast<PyObject* const*>(data + r * array.strides(0));
        if (!prepare_value(reader, item, col.values[r])) return false;
    }
    return true;
}

// Leaves the start tag open, so that the caller can end it with ">" and content or with " />" for
// an empty cell.
void open_cell(std::string& out, const std::string& letters, const std::string& row, const char* type) {
    out += "<c r=\"";
    out += letters;
    out += row;
    out += "\" t=\"";
    out += type;
    out += '"';
}

// A NaN or an infinity still gets a cell, with an empty value, unlike a Missing value, which gets
// none.
void put_double(std::string& out, const std::string& letters, const std::string& row, double x) {
    open_cell(out, letters, row, "n");
    if (!std::isfinite(x)) {
        out += "><v /></c>";
        return;
    }
    out += "><v>";
    put_number(out, x);
    out += "</v></c>";
}

void put_bool(std::string& out, const std::string& letters, const std::string& row, bool b) {
    open_cell(out, letters, row, "b");
    out += b ? "><v>1</v></c>" : "><v>0</v></c>";
}

void put_inline_text(std::string& out, const std::string& letters, const std::string& row, const char* s,
                     std::size_t n) {
    open_cell(out, letters, row, "inlineStr");
    out += "><is><t>";
    out.append(s, n);
    out += "</t></is></c>";
}

// An integer past 2^53 keeps its digits as a text: a number cell would round it.
template <class Int>
void put_integer(std::string& out, const std::string& letters, const std::string& row, Int n, bool exact) {
    // Room enough for 64 bits: the longest outputs, the lowest int64_t with its sign and the
    // highest uint64_t, take 20 characters.
    char buf[24];
    char* end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    // Digits and a minus sign need no XML escape, so they can go straight to the text cell.
    if (!exact) return put_inline_text(out, letters, row, buf, end - buf);
    open_cell(out, letters, row, "n");
    out += "><v>";
    out.append(buf, end);
    out += "</v></c>";
}

// Steps by the stride and not by the item size, since the items of a column need not lie next to
// each other.
const char* at(const Column& c, py::ssize_t r) { return c.data + r * c.stride; }

double buffer_float(const Column& c, py::ssize_t r) {
    const char* p = at(c, r);
    return c.itemsize == 8 ? *reinterpret_cast<const double*>(p) : *reinterpret_cast<const float*>(p);
}

// An integer of a buffer column, widened to 64 bits of its signedness.
template <class I8, class I16, class I32, class I64>
I64 buffer_integer(const Column& c, py::ssize_t r) {
    const char* p = at(c, r);
    switch (c.itemsize) {
        case 1: return *reinterpret_cast<const I8*>(p);
        case 2: return *reinterpret_cast<const I16*>(p);
        case 4: return *reinterpret_cast<const I32*>(p);
        default: return *reinterpret_cast<const I64*>(p);
    }
}

// Decides whether a cell counts towards an all-missing row. Integer and boolean buffers have no
// missing values, and an infinity or an empty text is enough to keep its row.
bool is_missing(const Column& c, py::ssize_t r) {
    if (c.kind == 'O') {
        const Value& v = c.values[r];
        return v.kind == Value::Missing || (v.kind == Value::EmptyNumber && std::isnan(v.number));
    }
    return c.kind == 'f' && std::isnan(buffer_float(c, r));
}

void put_cell(std::string& out, const Column& c, py::ssize_t r, const std::string& row) {
    switch (c.kind) {
        case 'b': return put_bool(out, c.letters, row, *at(c, r) != 0);
        case 'f': return put_double(out, c.letters, row, buffer_float(c, r));
        case 'i': {
            int64_t n = buffer_integer<int8_t, int16_t, int32_t, int64_t>(c, r);
            return put_integer(out, c.letters, row, n, exact_in_cell(n));
        }
        case 'u': {
            uint64_t n = buffer_integer<uint8_t, uint16_t, uint32_t, uint64_t>(c, r);
            // Compared unsigned, not through exact_in_cell: as an int64_t the highest uint64_t
            // would become -1 and pass as exact.
            return put_integer(out, c.letters, row, n, n <= (uint64_t(1) << 53));
        }
    }
    const Value& v = c.values[r];
    switch (v.kind) {
        // Leaving the cell out does not shift its neighbours, as each cell names its own column
        // and row.
        case Value::Missing: return;
        case Value::Bool: return put_bool(out, c.letters, row, v.number != 0);
        case Value::Number:
        case Value::EmptyNumber: return put_double(out, c.letters, row, v.number);
        case Value::EmptyText:
            open_cell(out, c.letters, row, "inlineStr");
            out += " />";
            return;
        case Value::Text:
            if (!v.preserve) return put_inline_text(out, c.letters, row, v.text.data(), v.text.size());
            open_cell(out, c.letters, row, "inlineStr");
            out += "><is><t xml:space=\"preserve\">";
            out += v.text;
            out += "</t></is></c>";
            return;
    }
}

}  // namespace

// Does all the work that needs Python, so that rows_xml can run on plain memory. Columns are taken
// by position through iloc, so columns sharing a name stay separate. The first column that cannot
// be prepared discards the whole table, and no mix of the two writers arises.
std::optional<Table> prepare(py::handle frame, bool index, const CellReader& reader) {
    Table table;
    table.rows = py::len(frame);
    table.index = index;
    py::object iloc = frame.attr("iloc");
    py::ssize_t count = py::len(frame.attr("columns"));
    table.columns.resize(count);
    py::slice all(py::none{}, py::none{}, py::none{});
    for (py::ssize_t i = 0; i < count; ++i) {
        Column& col = table.columns[i];
        // With an index, column A holds the row positions and the frame's first column moves to B.
        col.letters = column_letters(i + (index ? 1 : 0));
        if (!prepare_column(iloc[py::make_tuple(all, i)], col, table, reader)) return std::nullopt;
    }
    return table;
}

// Reads only buffers and prepared values and calls no Python, but the table must stay alive and
// its arrays unchanged meanwhile.
std::string rows_xml(const Table& table) {
    std::string out;
    // A rough size per cell, with one more for the index or row tags; the string still grows if it
    // falls short.
    out.reserve(static_cast<std::size_t>(table.rows) * (table.columns.size() + 1) * 28);
    py::ssize_t written = 0;
    for (py::ssize_t r = 0; r < table.rows; ++r) {
        // A row with an index is never empty, since its position is a value. Without one, a frame
        // that has no columns yields no rows at all.
        if (!table.index) {
            bool empty = true;
            for (const Column& c : table.columns) empty = empty && is_missing(c, r);
            if (empty) continue;
        }
        // Counts the rows written, not those read, so a skipped row leaves no gap: if the second
        // of three frame rows is all missing, the first and third become sheet rows 2 and 3.
        std::string row = std::to_string(written + 2);
        out += "<row r=\"";
        out += row;
        out += "\">";
        // Writes the frame position r, counted from 0, so sheet row 2 shows 0.
        if (table.index) put_integer(out, "A", row, r, true);
        for (const Column& c : table.columns) put_cell(out, c, r, row);
        out += "</row>";
        ++written;
    }
    return out;
}

}  // namespace hlv::sheetmgr::xlsx
