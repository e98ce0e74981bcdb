// Bodies of the case conversions and the character-class tests: PROPER,
// TITLE, CASEFOLD, SWAPCASE, UPPER, LOWER and the nine IS... tests.
#include "tableops2/text_support.hpp"

#include <cctype>

namespace hlv::tableops2 {

namespace {

const AccessorOp accessor_ops[] = {
    {"title", "title"}, {"casefold", "casefold"}, {"swapcase", "swapcase"}, {"isalnum", "isalnum"},
    {"isalpha", "isalpha"}, {"isdigit", "isdigit"}, {"isspace", "isspace"}, {"islower", "islower"},
    {"isupper", "isupper"}, {"istitle", "istitle"}, {"isnumeric", "isnumeric"}, {"isdecimal", "isdecimal"},
    {"upper", "upper"}, {"lower", "lower"},
};

// Case and class: `str(t).<method>()`; UPPER asks its argument directly.
struct CaseOp {
    const char* name;
    const char* method;
    bool convert;
};

const CaseOp case_ops[] = {
    {"title", "title", true},         {"casefold", "casefold", true},
    {"swapcase", "swapcase", true}, {"isalnum", "isalnum", true},     {"isalpha", "isalpha", true},
    {"isdigit", "isdigit", true},   {"isspace", "isspace", true},     {"islower", "islower", true},
    {"isupper", "isupper", true},   {"istitle", "istitle", true},     {"isnumeric", "isnumeric", true},
    {"isdecimal", "isdecimal", true}, {"upper", "upper", false},      {"lower", "lower", true},
};

// PROPER: each run of letters capitalised (its first letter in title case,
// the rest in lower case); every other character stays as it is.
py::object proper_of(py::handle value) {
    const py::object t = text_of(value);
    const Py_ssize_t len = PyUnicode_GET_LENGTH(t.ptr());
    if (PyUnicode_IS_ASCII(t.ptr())) {
        // ASCII alone (the common case) is done in place of the runs.
        std::string out(reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(t.ptr())), static_cast<std::size_t>(len));
        bool after_letter = false;
        for (char& c : out) {
            const bool letter = std::isalpha(static_cast<unsigned char>(c)) != 0;
            if (letter) c = static_cast<char>(after_letter ? std::tolower(c) : std::toupper(c));
            after_letter = letter;
        }
        return own(PyUnicode_FromStringAndSize(out.data(), len));
    }
    const py::str capitalize("capitalize");
    py::list parts;
    Py_ssize_t from = 0;
    while (from < len) {
        const bool letters = Py_UNICODE_ISALPHA(PyUnicode_READ_CHAR(t.ptr(), from));
        Py_ssize_t to = from + 1;
        while (to < len && static_cast<bool>(Py_UNICODE_ISALPHA(PyUnicode_READ_CHAR(t.ptr(), to))) == letters) ++to;
        const py::object run = own(PyUnicode_Substring(t.ptr(), from, to));
        parts.append(letters ? call_method(run, capitalize) : run);
        from = to;
    }
    return empty_text().attr("join")(parts);
}

}  // namespace

void add_case_bodies(Bodies& b) {
    add_accessor_ops(b, accessor_ops);
    for (const CaseOp& op : case_ops) {
        b[std::string("hlv_") + op.name] = [m = TextMethod(op.method), convert = op.convert](Args& a) {
            return call_with_slots(convert ? text_of(a[0]) : a[0], m, a, 1);
        };
    }
    b["hlv_proper"] = [](Args& a) { return proper_of(a[0]); };
    b["hlv_proper_fast"] = [](Args& a) { return map_texts(a, 2, [](py::handle t) { return proper_of(t); }); };
}

}  // namespace hlv::tableops2
