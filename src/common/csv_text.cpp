#include "common/csv_text.hpp"

#include <bitset>
#include <cstring>

#include "common/csv_numbers.hpp"
#include "common/pyutil.hpp"

namespace hlv {

namespace {

constexpr char32_t kFirstPrivate = 0xE000, kLastPrivate = 0xF8FF;

struct Scan {
    bool nul = false;
    bool crlf_rows = false;   // the header line ends with CR LF, as on Windows
    char32_t stand_in = 0;    // for NUL, a character the text lacks; 0 when every one is taken
};

// Whether the header line, up to its first LF outside quotes, ends in CR LF.
bool header_ends_in_crlf(const char* data, std::size_t size) {
    bool quoted = false;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '"') quoted = !quoted;
        if (data[i] == '\n' && !quoted) return i > 0 && data[i - 1] == '\r';
    }
    return false;
}

// The first character of the private-use area that the UTF-8 text lacks,
// found in one pass over its bytes; 0 when it holds every one.
char32_t absent_private_character(const char* data, std::size_t size) {
    std::bitset<kLastPrivate - kFirstPrivate + 1> used;
    for (std::size_t i = 0; i + 2 < size; ++i) {
        const auto lead = static_cast<unsigned char>(data[i]);
        if (lead != 0xEE && lead != 0xEF) continue;
        const char32_t code = (lead & 0x0Fu) << 12 | (static_cast<unsigned char>(data[i + 1]) & 0x3Fu) << 6 |
                              (static_cast<unsigned char>(data[i + 2]) & 0x3Fu);
        if (code >= kFirstPrivate && code <= kLastPrivate) used.set(code - kFirstPrivate);
    }
    for (std::size_t i = 0; i < used.size(); ++i)
        if (!used.test(i)) return static_cast<char32_t>(kFirstPrivate + i);
    return 0;
}

Scan scan(const char* data, std::size_t size) {
    Scan found;
    found.nul = std::memchr(data, '\0', size) != nullptr;
    found.crlf_rows = header_ends_in_crlf(data, size);
    if (found.nul) found.stand_in = absent_private_character(data, size);
    return found;
}

Scan scan_buffer(py::handle stream) {
    Py_buffer view;
    if (PyObject_GetBuffer(stream.attr("getbuffer")().ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    Scan found = scan(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
    PyBuffer_Release(&view);
    return found;
}

// The values with each stand-in a NUL again; None when none holds one.
py::object put_back(py::object values, const py::str& stand_in) {
    if (!py::str(values.attr("dtype").attr("kind")).equal(py::str("O"))) return py::none();
    py::object texts = values.attr("str");
    py::object marked = texts.attr("contains")(stand_in, py::arg("regex") = false, py::arg("na") = false);
    if (!marked.attr("any")().cast<bool>()) return py::none();
    py::object replaced = texts.attr("replace")(stand_in, py::str(std::string(1, '\0')), py::arg("regex") = false);
    return values.attr("where")(marked.attr("__invert__")(), replaced);
}

py::object put_back_all(py::object df, const py::str& stand_in) {
    py::object make_index = import_attr("pandas", "Index");
    for (const char* labels : {"columns", "index"}) {
        py::object restored = put_back(df.attr(labels).attr("to_series")(), stand_in);
        if (!restored.is_none()) df.attr(labels) = make_index(restored, py::arg("name") = df.attr(labels).attr("name"));
    }
    py::object positions = df.attr("iloc");
    const py::slice all_rows;
    const auto count = static_cast<Py_ssize_t>(py::len(df.attr("columns")));
    for (Py_ssize_t i = 0; i < count; ++i) {
        py::object restored = put_back(positions[py::make_tuple(all_rows, i)], stand_in);
        if (!restored.is_none()) df.attr("isetitem")(i, restored);
    }
    return df;
}

}  // namespace

py::object read_written_csv(py::handle stream, py::dict options) {
    py::dict kwargs = options.attr("copy")();
    kwargs["skip_blank_lines"] = false;  // the writer writes no blank line but a one-column text of blanks
    py::object read_csv = import_attr("pandas", "read_csv");
    stream.attr("seek")(0);
    Scan found = scan_buffer(stream);
    CsvSource scanned;
    scanned.scan = scan_buffer_numbers(stream);
    // Rows that end in LF alone make every CR a character of a text; where
    // they end in CR LF, the writer quotes every text that holds a CR.
    if (!found.crlf_rows) kwargs["lineterminator"] = "\n";
    if (!found.nul) {
        // Under a row limit pandas reads only the first rows of the text.
        const bool whole = !kwargs.contains("nrows") || kwargs["nrows"].is_none();
        py::bytes bytes = whole ? py::bytes(stream.attr("getvalue")()) : py::bytes();
        CsvSource source = scanned;
        source.cr_ends_rows = found.crlf_rows;
        source.skip_blank_lines = false;
        if (whole) {
            const char* data = PyBytes_AS_STRING(bytes.ptr());
            const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr()));
            add_memory_text(source, data, size);
        }
        return read_numbers_as_written(kwargs, [&](const py::dict& chosen) {
            stream.attr("seek")(0);
            return read_csv(stream, **chosen);
        }, source);
    }
    py::object encoding = kwargs.contains("encoding") ? py::object(kwargs["encoding"]) : py::object(py::str("utf-8"));
    py::str text = stream.attr("getvalue")().attr("decode")(encoding);
    if (found.stand_in == 0) {
        // No stand-in is free: the Python reader is slower and keeps NUL as it is.
        kwargs["engine"] = "python";
        if (kwargs.contains("lineterminator")) PyDict_DelItemString(kwargs.ptr(), "lineterminator");
        return read_numbers_as_written(kwargs, [&](const py::dict& chosen) {
            return read_csv(import_attr("io", "StringIO")(text), **chosen);
        }, scanned);
    }
    py::str stand_in = py::reinterpret_steal<py::str>(PyUnicode_FromOrdinal(static_cast<int>(found.stand_in)));
    py::str marked = text.attr("replace")(py::str(std::string(1, '\0')), stand_in);
    return put_back_all(read_numbers_as_written(kwargs, [&](const py::dict& chosen) {
        return read_csv(import_attr("io", "StringIO")(marked), **chosen);
    }, scanned), stand_in);
}

}  // namespace hlv
