// What a frame value becomes in a workbook cell, for the native writer and
// the openpyxl one alike: a reader of the workbook is to find the value the
// frame held, or the export fails with a clear error.
#include <charconv>
#include <cmath>
#include <cstring>

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "sheetmgr/sheetmgr.hpp"
#include "sheetmgr/xlsx.hpp"

namespace hlv::sheetmgr::xlsx {

namespace {

constexpr Py_ssize_t kCellChars = 32767;
constexpr int kLastYear = 9999;  // readers know no later date

// The values openpyxl turns into error cells when they come as texts.
constexpr const char* kErrorCodes[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A"};

// XML 1.0 holds tab, line feed and carriage return of the control
// characters, and no U+FFFE or U+FFFF (UTF-8 EF BF BE and EF BF BF).
bool xml_text(const char* s, Py_ssize_t n) {
    for (Py_ssize_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
        if (c == 0xEF && i + 2 < n && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE) {
            return false;
        }
    }
    return true;
}

// Code points of a UTF-8 text: every byte that does not continue a character.
Py_ssize_t characters(const char* s, Py_ssize_t n) {
    Py_ssize_t count = 0;
    for (Py_ssize_t i = 0; i < n; ++i) count += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
    return count;
}

py::object borrowed(PyObject* o) { return py::reinterpret_borrow<py::object>(o); }

}  // namespace

void put_number(std::string& out, double x) {
    char buf[32];
    std::to_chars_result done;
    if (x == std::trunc(x) && std::fabs(x) < 1e16) {
        done = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(x));
    } else {
        done = std::to_chars(buf, buf + sizeof buf, x);
    }
    out.append(buf, done.ptr);
}

bool formula_or_error_like(const char* s, Py_ssize_t n) {
    if (n > 0 && s[0] == '=') return true;
    if (n < 4 || s[0] != '#') return false;
    for (const char* code : kErrorCodes) {
        if (static_cast<std::size_t>(n) == std::strlen(code) && std::memcmp(s, code, n) == 0) return true;
    }
    return false;
}

CellReader::CellReader()
    : np_bool_(import_attr("numpy", "bool_")),
      np_integer_(import_attr("numpy", "integer")),
      np_floating_(import_attr("numpy", "floating")),
      np_datetime64_(import_attr("numpy", "datetime64")),
      decimal_(import_attr("decimal", "Decimal")),
      na_(import_attr("pandas", "NA")),
      nat_(import_attr("pandas", "NaT")),
      timestamp_(import_attr("pandas", "Timestamp")),
      dates_(py::make_tuple(import_attr("datetime", "date"), import_attr("datetime", "time"),
                            import_attr("datetime", "timedelta"))) {}

CellValue CellReader::read(py::handle value) const {
    PyObject* o = value.ptr();
    CellValue c;
    if (o == Py_None || o == na_.ptr() || o == nat_.ptr()) return c;
    auto is = [o](const py::object& type) {
        int r = PyObject_IsInstance(o, type.ptr());
        if (r < 0) throw py::error_already_set();
        return r == 1;
    };
    auto number = [&] {
        c.kind = CellValue::Number;
        c.number = PyFloat_AsDouble(o);
        if (c.number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        return c;
    };
    // The common kinds first, without asking for numpy's.
    if (PyUnicode_Check(o)) return text(borrowed(o));
    if (PyFloat_Check(o)) return number();
    if (PyBool_Check(o) || is(np_bool_)) {
        c.kind = CellValue::Bool;
        c.number = truth(value);
        return c;
    }
    if (PyLong_Check(o) || is(np_integer_)) {
        py::object n = py::reinterpret_steal<py::object>(PyNumber_Index(o));
        if (!n) throw py::error_already_set();
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow || !exact_in_cell(v)) return text(py::str(n));
        c.kind = CellValue::Number;
        c.number = static_cast<double>(v);
        return c;
    }
    if (is(np_floating_)) return number();
    if (is(np_datetime64_)) {
        py::object same = py::reinterpret_steal<py::object>(PyObject_RichCompare(o, o, Py_EQ));
        if (!same) throw py::error_already_set();
        if (!truth(same)) return c;  // NaT
        try {
            return date(timestamp_(value));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError)) throw;  // out of the range of dates
            return text(py::str(value));
        }
    }
    if (is(dates_)) return date(value);
    if (is(decimal_)) {
        number();
        // A finite decimal beyond the range of a double keeps its digits as a text.
        if (std::isinf(c.number) && truth(value.attr("is_finite")())) return text(py::str(value));
        return c;
    }
    if (PyBytes_Check(o)) {
        PyObject* decoded = PyUnicode_FromEncodedObject(o, "utf-8", "strict");
        if (!decoded) throw py::error_already_set();
        return text(py::reinterpret_steal<py::object>(decoded));
    }
    return text(py::str(value));  // UUIDs, lists and other objects as their text form
}

CellValue CellReader::text(py::object value) const {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(value.ptr(), &n);
    if (!s) throw py::error_already_set();
    if (n > kCellChars) {
        Py_ssize_t count = characters(s, n);
        if (count > kCellChars) {
            py::object start = value[py::slice(py::int_(0), py::int_(20), py::none())];
            py::str message = py::str("A text of {} characters is longer than the {} characters a cell holds: {!r}...")
                                  .format(count, kCellChars, start);
            raise(PyExc_ValueError, message.cast<std::string>());
        }
    }
    if (!xml_text(s, n)) {
        // The error and text that openpyxl gives for the control characters it refuses.
        py::object error = import_attr("openpyxl.utils.exceptions", "IllegalCharacterError");
        PyErr_SetObject(error.ptr(), (value + py::str(" cannot be used in worksheets.")).ptr());
        throw py::error_already_set();
    }
    CellValue c;
    c.kind = CellValue::Text;
    c.object = std::move(value);
    return c;
}

CellValue CellReader::date(py::handle value) const {
    if (has_attr(value, "year") && value.attr("year").cast<long long>() > kLastYear) return text(py::str(value));
    CellValue c;
    c.kind = CellValue::Date;
    c.object = py::reinterpret_borrow<py::object>(value);
    return c;
}

}  // namespace hlv::sheetmgr::xlsx
