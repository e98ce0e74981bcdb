// Cells of the native workbook writer, formatted as openpyxl formats them:
// numbers "%.16g" (NaN and infinities as an empty value), true-or-false as 1
// and 0, texts inline and escaped.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include <pybind11/numpy.h>

#include "common/pyutil.hpp"
#include "sheetmgr/xlsx.hpp"

namespace hlv::sheetmgr::xlsx {

namespace {

std::string column_letters(py::ssize_t n) {
    std::string s;
    for (++n; n > 0; n = (n - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
    return s;
}

// XML 1.0 holds tab, line feed and carriage return of the control characters;
// openpyxl refuses the others, so such a text goes the openpyxl way.
bool escape(const char* s, py::ssize_t n, std::string& out) {
    out.reserve(n);
    for (py::ssize_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\r': out += "&#13;"; break;  // kept, not folded into a line feed by readers
            default: out += static_cast<char>(c);
        }
    }
    return true;
}

bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool prepare_value(PyObject* o, Value& v) {
    if (o == Py_None) return true;
    if (PyBool_Check(o)) {
        v.kind = Value::Bool;
        v.number = o == Py_True;
        return true;
    }
    if (PyFloat_Check(o)) {
        v.number = PyFloat_AS_DOUBLE(o);
        v.kind = std::isfinite(v.number) ? Value::Number : Value::EmptyNumber;
        return true;
    }
    if (PyLong_Check(o)) {
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (overflow) return false;
        v.kind = Value::Number;
        v.number = static_cast<double>(n);
        return true;
    }
    if (PyUnicode_Check(o)) {
        Py_ssize_t n = 0;
        const char* s = PyUnicode_AsUTF8AndSize(o, &n);
        if (!s) throw py::error_already_set();
        if (n == 0) {
            v.kind = Value::EmptyText;
            return true;
        }
        v.kind = Value::Text;
        // The same test as openpyxl's: a text that differs from its stripped form.
        // openpyxl keeps the spaces of a text that differs from its stripped,
        // non-empty form; plain ASCII ends settle it without asking Python.
        auto plain = [](unsigned char c) { return c < 0x80 && !blank(c); };
        if (!plain(s[0]) || !plain(s[n - 1])) {
            py::object stripped = py::reinterpret_borrow<py::str>(o).attr("strip")();
            v.preserve = py::len(stripped) > 0 && !stripped.equal(py::reinterpret_borrow<py::object>(o));
        }
        return escape(s, n, v.text);
    }
    return false;
}

bool prepare_column(py::handle series, Column& col, Table& table) {
    py::object values = series.attr("to_numpy")();
    py::array array = py::array::ensure(values);
    if (!array) return false;
    char kind = array.dtype().kind();
    if (kind == 'i' || kind == 'u' || kind == 'f' || kind == 'b') {
        col.kind = kind;
        col.data = static_cast<const char*>(array.data());
        col.stride = array.strides(0);
        col.itemsize = static_cast<int>(array.itemsize());
        if (kind == 'f' && col.itemsize != 4 && col.itemsize != 8) return false;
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
        if (!prepare_value(item, col.values[r])) return false;
    }
    return true;
}

// "%.16g" as Python's % operator writes it; whole numbers below 1e16 take
// the short way, which prints the same digits.
void put_number(std::string& out, double x) {
    char buf[32];
    if (x == std::trunc(x) && std::fabs(x) < 1e16) {
        auto end = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(x)).ptr;
        out.append(buf, end);
        return;
    }
    int n = std::snprintf(buf, sizeof buf, "%.16g", x);
    out.append(buf, n);
}

void open_cell(std::string& out, const std::string& letters, const std::string& row, const char* type) {
    out += "<c r=\"";
    out += letters;
    out += row;
    out += "\" t=\"";
    out += type;
    out += '"';
}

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

double buffer_number(const Column& c, py::ssize_t r) {
    const char* p = c.data + r * c.stride;
    switch (c.kind) {
        case 'f': return c.itemsize == 8 ? *reinterpret_cast<const double*>(p) : *reinterpret_cast<const float*>(p);
        case 'i':
            switch (c.itemsize) {
                case 1: return *reinterpret_cast<const int8_t*>(p);
                case 2: return *reinterpret_cast<const int16_t*>(p);
                case 4: return *reinterpret_cast<const int32_t*>(p);
                default: return static_cast<double>(*reinterpret_cast<const int64_t*>(p));
            }
        default:
            switch (c.itemsize) {
                case 1: return *reinterpret_cast<const uint8_t*>(p);
                case 2: return *reinterpret_cast<const uint16_t*>(p);
                case 4: return *reinterpret_cast<const uint32_t*>(p);
                default: return static_cast<double>(*reinterpret_cast<const uint64_t*>(p));
            }
    }
}

bool is_missing(const Column& c, py::ssize_t r) {
    if (c.kind == 'O') {
        const Value& v = c.values[r];
        return v.kind == Value::Missing || (v.kind == Value::EmptyNumber && std::isnan(v.number));
    }
    return c.kind == 'f' && std::isnan(buffer_number(c, r));
}

void put_cell(std::string& out, const Column& c, py::ssize_t r, const std::string& row) {
    if (c.kind == 'b') return put_bool(out, c.letters, row, c.data[r * c.stride] != 0);
    if (c.kind != 'O') return put_double(out, c.letters, row, buffer_number(c, r));
    const Value& v = c.values[r];
    switch (v.kind) {
        case Value::Missing: return;
        case Value::Bool: return put_bool(out, c.letters, row, v.number != 0);
        case Value::Number:
        case Value::EmptyNumber: return put_double(out, c.letters, row, v.number);
        case Value::EmptyText:
            open_cell(out, c.letters, row, "inlineStr");
            out += " />";
            return;
        case Value::Text:
            open_cell(out, c.letters, row, "inlineStr");
            out += v.preserve ? "><is><t xml:space=\"preserve\">" : "><is><t>";
            out += v.text;
            out += "</t></is></c>";
            return;
    }
}

}  // namespace

std::optional<Table> prepare(py::handle frame, bool index) {
    Table table;
    table.rows = py::len(frame);
    table.index = index;
    py::object iloc = frame.attr("iloc");
    py::ssize_t count = py::len(frame.attr("columns"));
    table.columns.resize(count);
    py::slice all(py::none{}, py::none{}, py::none{});
    for (py::ssize_t i = 0; i < count; ++i) {
        Column& col = table.columns[i];
        col.letters = column_letters(i + (index ? 1 : 0));
        if (!prepare_column(iloc[py::make_tuple(all, i)], col, table)) return std::nullopt;
    }
    return table;
}

std::string rows_xml(const Table& table) {
    std::string out;
    out.reserve(static_cast<std::size_t>(table.rows) * (table.columns.size() + 1) * 28);
    py::ssize_t written = 0;
    for (py::ssize_t r = 0; r < table.rows; ++r) {
        if (!table.index) {
            bool empty = true;
            for (const Column& c : table.columns) empty = empty && is_missing(c, r);
            if (empty) continue;
        }
        std::string row = std::to_string(written + 2);
        out += "<row r=\"";
        out += row;
        out += "\">";
        if (table.index) put_double(out, "A", row, static_cast<double>(r));
        for (const Column& c : table.columns) put_cell(out, c, r, row);
        out += "</row>";
        ++written;
    }
    return out;
}

}  // namespace hlv::sheetmgr::xlsx
