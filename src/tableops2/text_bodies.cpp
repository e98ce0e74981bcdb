// Bodies of the text formula functions.
//
// Row-wise forms use the methods of Python's own text type (through the C
// API, so there is no Python frame per call); case mapping, character classes
// and slicing are Python's.  Column-wise forms make the text argument a text
// column and call one operation of its `str` accessor, or of the array
// library, for the whole column.  In both forms a missing text stays
// missing (keep_missing_texts, at the end).
#include "tableops2/bodies.hpp"
#include "tableops2/formula_arrays.hpp"
#include "tableops2/logic_truth.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace hlv::tableops2 {

namespace {

using namespace pybind11::literals;

py::str name_of(const char* text) { return py::reinterpret_steal<py::str>(own(PyUnicode_InternFromString(text)).release()); }

py::object empty_text() { return own(PyUnicode_FromStringAndSize("", 0)); }

py::object str_type() { return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyUnicode_Type)); }

// A method of the text type by name, with the type's own method object for
// exact texts; anything else looks the method up as Python would.
struct TextMethod {
    explicit TextMethod(const char* method)
        : name(name_of(method)), of_str(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyUnicode_Type)).attr(name)) {}
    py::str name;
    py::object of_str;
};

// `obj.name(a[from], ..., a[last])`; `of_str`, where given, is the text
// type's own method, called straight away on an exact text.
py::object call_with_slots(py::handle obj, py::handle name, Args& a, std::size_t from, PyObject* of_str = nullptr) {
    PyObject* argv[12] = {obj.ptr()};
    std::size_t n = 1;
    for (std::size_t i = from; i < a.size(); ++i) argv[n++] = a[i].ptr();
    if (of_str && PyUnicode_CheckExact(obj.ptr())) return own(PyObject_Vectorcall(of_str, argv, n, nullptr));
    return own(PyObject_VectorcallMethod(name.ptr(), argv, n, nullptr));
}

py::object call_with_slots(py::handle obj, const TextMethod& method, Args& a, std::size_t from) {
    return call_with_slots(obj, method.name, a, from, method.of_str.ptr());
}

py::object slice(py::handle start, py::handle stop, py::handle step = py::none()) {
    return own(PySlice_New(start.ptr(), stop.ptr(), step.ptr()));
}

// `obj[start:stop]` as the compiled original slices: a value without item
// access fails with "'<type>' object is unsliceable".
py::object slice_of(py::handle obj, py::handle start, py::handle stop) {
    const PyMappingMethods* mp = Py_TYPE(obj.ptr())->tp_as_mapping;
    if (!mp || !mp->mp_subscript) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is unsliceable", Py_TYPE(obj.ptr())->tp_name);
        throw py::error_already_set();
    }
    return own(PyObject_GetItem(obj.ptr(), slice(start, stop).ptr()));
}

py::object add(py::handle x, py::handle y) { return own(PyNumber_Add(x.ptr(), y.ptr())); }
py::object sub(py::handle x, long y) { return own(PyNumber_Subtract(x.ptr(), py::int_(y).ptr())); }

// ------------------------------------------------------------ text columns

// The text column convention: the argument in slot `slot` made a "string"
// column of the frame's length (a column passes unchanged), then its accessor.
py::object text_accessor(Args& a, std::size_t slot) {
    const py::object t2 = tableops();
    const py::object pdx = t2.attr("get_pdx")(a[0]);
    return t2.attr("get_column")(pdx, a[1], "string", a[slot]).attr("str");
}

// Column forms that are one accessor operation with the remaining arguments.
struct AccessorOp {
    const char* name;
    const char* op;
};

const AccessorOp accessor_ops[] = {
    {"title", "title"},       {"casefold", "casefold"},   {"swapcase", "swapcase"},
    {"isalnum", "isalnum"},   {"isalpha", "isalpha"},   {"isdigit", "isdigit"},     {"isspace", "isspace"},
    {"islower", "islower"},   {"isupper", "isupper"},   {"istitle", "istitle"},     {"isnumeric", "isnumeric"},
    {"isdecimal", "isdecimal"}, {"upper", "upper"},     {"lower", "lower"},         {"len", "len"},
    {"slice", "slice"},       {"slice_repl", "slice_replace"},
    {"ltrim", "lstrip"},      {"rtrim", "rstrip"},
    {"contains", "contains"}, {"countt", "count"},      {"startswith", "startswith"}, {"endswith", "endswith"},
};

// Column forms that pad to a width: an accessor operation, the width bounded.
struct PaddingOp {
    const char* name;
    const char* formula;
};

const PaddingOp padding_ops[] = {{"rjust", "RJUST"}, {"ljust", "LJUST"}, {"zfill", "ZFILL"}, {"pad", "PAD"}};

// ------------------------------------------------------------ row-wise rules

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

// Methods that answer an exact float (a missing number) at once.
enum class OnFloat { empty_text, false_value, zero };

// `padding` names the formula of a method whose first argument is a width.
struct GuardedOp {
    const char* name;
    const char* method;
    OnFloat on_float;
    const char* padding = nullptr;
};

const GuardedOp guarded_ops[] = {
    {"rjust", "rjust", OnFloat::empty_text, "RJUST"}, {"ljust", "ljust", OnFloat::empty_text, "LJUST"},
    {"zfill", "zfill", OnFloat::empty_text, "ZFILL"}, {"ltrim", "lstrip", OnFloat::empty_text},
    {"rtrim", "rstrip", OnFloat::empty_text},        {"contains", "__contains__", OnFloat::false_value},
    {"countt", "count", OnFloat::zero},              {"startswith", "startswith", OnFloat::false_value},
    {"endswith", "endswith", OnFloat::false_value},
};

Py_ssize_t text_length(py::handle text) { return PyUnicode_Check(text.ptr()) ? PyUnicode_GET_LENGTH(text.ptr()) : 0; }

// A padding to `width` characters longer than a spreadsheet's text, refused
// unless the text is that long already.
void check_width(const char* formula, py::handle width, double length) {
    if (!PyIndex_Check(width.ptr())) return;
    const py::object w = own(PyNumber_Index(width.ptr()));
    if (compare(w, py::int_(longest_text), Py_GT) && compare(w, py::float_(length), Py_GT)) too_long(formula);
}

py::object float_answer(OnFloat kind) {
    switch (kind) {
    case OnFloat::empty_text: return empty_text();
    case OnFloat::false_value: return py::bool_(false);
    case OnFloat::zero: break;
    }
    return py::int_(0);
}

py::object pad_of(Args& a) {
    if (exact_float(a[0])) return empty_text();
    check_width("PAD", a[1], static_cast<double>(text_length(a[0])));
    static const char* const sides[][2] = {{"right", "ljust"}, {"left", "rjust"}, {"both", "center"}};
    for (const auto& side : sides) {
        const int eq = PyObject_RichCompareBool(a[2].ptr(), py::str(side[0]).ptr(), Py_EQ);
        if (eq < 0) throw py::error_already_set();
        if (eq) return call_method(a[0], py::str(side[1]), a[1], a[3]);
    }
    return empty_text();
}

// CLEAN drops the control characters (category Cc: U+0000 to U+001F and
// U+007F to U+009F), walking the value itself; everything printable stays.
py::object clean_of(py::handle t) {
    py::list kept;
    for (py::handle ch : py::reinterpret_borrow<py::iterable>(t)) {
        if (!PyUnicode_Check(ch.ptr()) || PyUnicode_GET_LENGTH(ch.ptr()) != 1) {
            PyErr_Format(PyExc_TypeError, "CLEAN needs a text, not %.200s", Py_TYPE(t.ptr())->tp_name);
            throw py::error_already_set();
        }
        const Py_UCS4 c = PyUnicode_READ_CHAR(ch.ptr(), 0);
        if (c > 0x1f && (c < 0x7f || c > 0x9f)) kept.append(ch);
    }
    return empty_text().attr("join")(kept);
}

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

// TRIM: white space off both ends, and every run of spaces between words
// made one space.  Other white space inside (a tab, a line break) stays.
py::object trim_of(py::handle t) {
    const py::object stripped = call_method(t, py::str("strip"));
    if (!PyUnicode_Check(stripped.ptr())) return stripped;
    const Py_ssize_t len = PyUnicode_GET_LENGTH(stripped.ptr());
    std::u32string out;
    out.reserve(static_cast<std::size_t>(len));
    for (Py_ssize_t i = 0; i < len; ++i) {
        const Py_UCS4 c = PyUnicode_READ_CHAR(stripped.ptr(), i);
        if (c == ' ' && !out.empty() && out.back() == U' ') continue;
        out.push_back(c);
    }
    if (static_cast<Py_ssize_t>(out.size()) == len) return stripped;
    return own(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, out.data(), static_cast<Py_ssize_t>(out.size())));
}

// A text column's values with `fn` applied to each text; a missing value
// stays missing.  The column keeps its index; the result's dtype is the one
// pandas' own text operations give: "string" (texts) or "Int64" (numbers)
// for a "string" column, the inferred one otherwise.
template <typename F>
py::object map_texts(Args& a, std::size_t slot, F&& fn, bool gives_text = true) {
    const py::object col = tableops().attr("get_column")(tableops().attr("get_pdx")(a[0]), a[1], "string", a[slot]);
    col.attr("str");  // the accessor refuses a column that holds no texts
    const py::object out = map_elements(col, [&](py::handle v) {
        return PyUnicode_Check(v.ptr()) ? py::object(fn(v)) : py::reinterpret_borrow<py::object>(v);
    }, "object");
    if (py::str(col.attr("dtype")).cast<std::string>() == "string")
        return out.attr("astype")(gives_text ? col.attr("dtype") : py::str("Int64"));
    return gives_text ? out : py::object(out.attr("infer_objects")());
}

// A position of Python's find: negative counts from the end, then clamped.
Py_ssize_t find_bound(py::handle bound, Py_ssize_t len, Py_ssize_t missing) {
    if (bound.is_none()) return missing;
    Py_ssize_t b = PyNumber_AsSsize_t(bound.ptr(), PyExc_OverflowError);
    if (b == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (b < 0) b = std::max<Py_ssize_t>(b + len, 0);
    return std::min(b, len);
}

// SEARCH and SEARCH2: the case-insensitive search of `find` (already upper
// case) in `within` from `start` to `end` (Python's find rules), compared by
// upper case.  Where upper-casing lengthens a character ("ß" gives "SS") the
// found place is mapped back, so the position is the one in `within` itself.
Py_ssize_t search_upper(const py::object& find_upper, py::handle within, py::handle start, py::handle end) {
    const py::str up("upper");
    const py::object u = call_method(within, up);
    if (!PyUnicode_Check(within.ptr()) || !PyUnicode_Check(find_upper.ptr()))
        throw py::type_error("SEARCH needs texts to search for and in");
    const Py_ssize_t len = PyUnicode_GET_LENGTH(within.ptr());
    const Py_ssize_t from = find_bound(start, len, 0), to = std::max(from, find_bound(end, len, len));
    if (PyUnicode_GET_LENGTH(u.ptr()) == len) {
        const Py_ssize_t at = PyUnicode_Find(u.ptr(), find_upper.ptr(), from, to, 1);
        if (at == -2) throw py::error_already_set();
        return at;
    }
    // offsets[i]: where character i of `within` begins in the upper-cased text.
    std::vector<Py_ssize_t> offsets(static_cast<std::size_t>(len) + 1, 0);
    for (Py_ssize_t i = 0; i < len; ++i) {
        const py::object one = own(PyUnicode_Substring(within.ptr(), i, i + 1));
        offsets[i + 1] = offsets[i] + PyUnicode_GET_LENGTH(call_method(one, up).ptr());
    }
    const Py_ssize_t at = PyUnicode_Find(u.ptr(), find_upper.ptr(), offsets[from], offsets[to], 1);
    if (at == -2) throw py::error_already_set();
    if (at < 0) return at;
    return static_cast<Py_ssize_t>(std::upper_bound(offsets.begin(), offsets.end(), at) - offsets.begin()) - 1;
}

py::object find_from_one(py::handle find, py::handle within, py::handle start_num) {
    const py::object found = call_method(within, py::str("find"), find, sub(start_num, 1));
    return add(found, py::int_(1));
}

// SUBSTITUTE: all occurrences, or only the one numbered `instance`.
py::object substitute_of(Args& a) {
    const py::object text = text_of(a[0]);
    // An empty old text occurs nowhere: the text stays as it is.
    if (PyObject_Length(text_of(a[1]).ptr()) == 0) return text;
    const int all = PyObject_RichCompareBool(a[3].ptr(), py::int_(0).ptr(), Py_EQ);
    if (all < 0) throw py::error_already_set();
    if (all) return text.attr("replace")(text_of(a[1]), text_of(a[2]));
    // A count beyond the index range clamps: the search runs out of
    // occurrences long before it.
    const Py_ssize_t count = PyNumber_AsSsize_t(a[3].ptr(), nullptr);
    if (count == -1 && PyErr_Occurred()) throw py::error_already_set();
    py::object pos = py::int_(-1);
    const py::str find("find");
    for (Py_ssize_t i = 0; i < count; ++i) {
        pos = call_method(text, find, a[1], add(pos, py::int_(1)));
        if (pos.cast<Py_ssize_t>() == -1) return text;
    }
    if (pos.cast<Py_ssize_t>() == -1) return text;
    const py::object after = add(pos, py::int_(PyObject_Size(a[1].ptr())));
    return add(add(slice_of(text, py::none(), pos), text_of(a[2])), slice_of(text, after, py::none()));
}

py::object replace_of(Args& a) {
    const py::object text = text_of(a[0]);
    const py::object start = sub(own(PyNumber_Long(a[1].ptr())), 1);
    const py::object count = own(PyNumber_Long(a[2].ptr()));
    return add(add(slice_of(text, py::none(), start), text_of(a[3])), slice_of(text, add(start, count), py::none()));
}

// How many times REPT's loop runs for an exact int or float count: the least
// whole number not below it, none for a count of 0 or below however far
// below.  A count past the index range could never be repeated out.
Py_ssize_t rept_copies(py::handle n) {
    if (PyLong_CheckExact(n.ptr())) {
        int overflow = 0;
        const Py_ssize_t v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow > 0) hlv::raise(PyExc_OverflowError, "REPT count is too large");
        return overflow < 0 || v < 0 ? 0 : v;
    }
    const double copies = std::ceil(PyFloat_AS_DOUBLE(n.ptr()));
    if (copies <= 0) return 0;
    if (copies >= static_cast<double>(PY_SSIZE_T_MAX)) hlv::raise(PyExc_OverflowError, "REPT count is too large");
    return static_cast<Py_ssize_t>(copies);
}

// REPT: one copy for each whole count below `n`.  A count that never ends
// the loop (NaN, an infinity) is refused, and so is a result longer than a
// spreadsheet's text, before it is built.
py::object rept_of(py::handle t, py::handle n) {
    if (PyFloat_Check(n.ptr()) && !std::isfinite(PyFloat_AsDouble(n.ptr())))
        hlv::raise(PyExc_ValueError, "REPT count must be a finite number, not " + py::repr(n).cast<std::string>());
    py::object result = empty_text();
    if (PyUnicode_CheckExact(t.ptr()) && (PyFloat_CheckExact(n.ptr()) || PyLong_CheckExact(n.ptr()))) {
        const Py_ssize_t copies = rept_copies(n);
        if (copies && text_length(t) > longest_text / copies) too_long("REPT");
        return copies ? own(PySequence_Repeat(t.ptr(), copies)) : result;
    }
    py::object count = py::int_(0);
    for (Py_ssize_t copies = 1;; ++copies) {
        const int done = PyObject_RichCompareBool(count.ptr(), n.ptr(), Py_GE);
        if (done < 0) throw py::error_already_set();
        if (done) return result;
        // Copies are texts: an operand that makes something else of the
        // text (a column's own addition) fails as adding it to a text would.
        if (!PyUnicode_Check(t.ptr())) {
            PyErr_Format(PyExc_TypeError, "can only concatenate str (not \"%.200s\") to str", Py_TYPE(t.ptr())->tp_name);
            throw py::error_already_set();
        }
        result = own(PyNumber_InPlaceAdd(result.ptr(), t.ptr()));
        if (text_length(result) > longest_text) too_long("REPT");
        // Only copies of an empty text come this far: more add nothing.
        if (copies > longest_text) return result;
        count = add(count, py::int_(1));
    }
}

// The lengths of a text column's texts as floats, NaN where one is missing.
py::object text_lengths(const py::object& accessor) {
    return accessor.attr("len")().attr("to_numpy")("dtype"_a = "float64", "na_value"_a = NAN);
}

// The largest of an array, missing values left out; 0 for none.
double largest(const py::object& numpy, const py::object& values) {
    return py::float_(numpy.attr("fmax").attr("reduce")(values, "initial"_a = 0.0)).cast<double>();
}

// An int as a float for a bound: past the float range, an infinity.
double count_value(py::handle n) {
    const double x = PyLong_AsDouble(n.ptr());
    if (x != -1.0 || !PyErr_Occurred()) return x;
    PyErr_Clear();
    return negative(py::reinterpret_borrow<py::object>(n)) ? -INFINITY : INFINITY;
}

// REPT's column form: the longest text that pandas' repeat would build,
// from the lengths and the counts, refused before it is built.  Counts that
// pandas refuses itself (not whole numbers, not one a row) are left to it.
py::object rept_fast(Args& a) {
    const py::object accessor = text_accessor(a, 2), numpy = module("numpy");
    const py::object lengths = text_lengths(accessor);
    py::object counts;
    if (PyLong_Check(a[3].ptr())) {
        counts = py::float_(count_value(a[3]));
    } else {
        const py::object given = numpy.attr("asarray")(a[3]);
        const char kind = given.attr("dtype").attr("kind").cast<std::string>()[0];
        const bool fits = given.attr("ndim").cast<int>() == 0 || given.attr("shape").equal(lengths.attr("shape"));
        if ((kind == 'i' || kind == 'u') && fits) counts = given.attr("astype")("float64");
    }
    if (counts && largest(numpy, numpy.attr("multiply")(lengths, counts)) > longest_text) too_long("REPT");
    return accessor.attr("repeat")(a[3]);
}

// The column forms that pad to a width: the width refused as the row forms
// refuse it, against the column's longest text.
py::object padded_fast(Args& a, const py::str& op, const char* formula) {
    const py::object accessor = text_accessor(a, 2);
    check_width(formula, a[3], largest(module("numpy"), text_lengths(accessor)));
    return call_with_slots(accessor, op, a, 3);
}

// A replacement in a text: a result past a spreadsheet's longest text may
// still be as long as twice the text and the new text together (real data
// holds long texts), but not longer: each of many occurrences replaced by a
// long text would otherwise multiply the lengths.
py::object bounded_replace(Args& a, const char* formula) {
    if (PyUnicode_Check(a[0].ptr()) && PyUnicode_Check(a[1].ptr()) && PyUnicode_Check(a[2].ptr())) {
        const Py_ssize_t len = PyUnicode_GET_LENGTH(a[0].ptr()), old = PyUnicode_GET_LENGTH(a[1].ptr());
        const Py_ssize_t added = PyUnicode_GET_LENGTH(a[2].ptr()) - old;
        Py_ssize_t count = PyUnicode_Count(a[0].ptr(), a[1].ptr(), 0, PY_SSIZE_T_MAX);
        if (count < 0) throw py::error_already_set();
        if (a.size() > 3 && !a[3].is_none() && PyLong_Check(a[3].ptr())) {
            const Py_ssize_t most = PyLong_AsSsize_t(a[3].ptr());
            if (most == -1 && PyErr_Occurred()) PyErr_Clear();
            else if (most >= 0) count = std::min(count, most);
        }
        const double result = static_cast<double>(len) + static_cast<double>(count) * static_cast<double>(added);
        if (result > longest_text && result > 2.0 * static_cast<double>(len) + static_cast<double>(added + old))
            too_long(formula);
    }
    if (a.size() > 3 && !a[3].is_none()) return call_method(a[0], py::str("replace"), a[1], a[2], a[3]);
    return call_method(a[0], py::str("replace"), a[1], a[2]);
}

// The text a joined value contributes: a missing value (None, NaN) none, any
// other value its text form.
py::object joined_text(py::handle v) { return is_missing(v.ptr()) ? empty_text() : text_of(v); }

// TEXTJOIN: the texts of the values with the delimiter between each two;
// with `ignore_empty` true, empty and missing values are left out, delimiter
// and all.
py::object textjoin_of(Args& a) {
    const py::tuple values = a[2];
    // A missing flag (a row of an empty flag column) asks for nothing.
    const bool ignore_empty = !is_missing(a[1].ptr()) && truth(a[1]);
    const py::object delimiter = text_of(a[0]);
    py::list parts;
    for (py::handle v : values) {
        py::object text = joined_text(v);
        if (ignore_empty && PyUnicode_GET_LENGTH(text.ptr()) == 0) continue;
        parts.append(text);
    }
    return delimiter.attr("join")(parts);
}

py::object first_value(const py::tuple& values) {
    return own(PySequence_GetItem(values.ptr(), 0));
}

py::object joined_texts(const py::tuple& values) {
    py::object result = joined_text(first_value(values));
    for (std::size_t i = 1; i < values.size(); ++i)
        result = own(PyNumber_InPlaceAdd(result.ptr(), joined_text(values[i]).ptr()));
    return result;
}

// A value of a column-wise join as text, as the row form makes it: a
// column's missing entries become "", every other entry its text form.
py::object text_values(const py::object& v) {
    if (!py::hasattr(v, "dtype")) return joined_text(v);
    if (is_series(v)) {
        // A column of texts stays as it is, one with missing entries has them
        // filled (each a pass in C); any other gets each entry's text form.
        const py::object infer = module("pandas.api.types").attr("infer_dtype");
        auto texts = [&](bool skipna) { return py::str(infer(v, "skipna"_a = skipna)).cast<std::string>() == "string"; };
        // A "string" column reads as texts whatever it holds.
        if (py::str(v.attr("dtype")).cast<std::string>() == "string") return v.attr("fillna")(empty_text());
        if (texts(false)) return v;
        if (texts(true)) return v.attr("fillna")(empty_text());
        return v.attr("where")(v.attr("notna")(), empty_text()).attr("astype")(str_type());
    }
    return map_elements(v, [](py::handle x) { return joined_text(x); }, "object");
}

// The four joins without a delimiter, column-wise: the values' texts added
// in order, the first value's array library doing the adding.
py::object concat_columns(const py::tuple& values) {
    const py::object first = first_value(values);
    const py::object add_fn = array_lib(first).attr("add");
    py::object acc = text_values(first);
    for (std::size_t i = 1; i < values.size(); ++i) acc = add_fn(acc, text_values(values[i]));
    return acc;
}

// ------------------------------------------------------------ conversions

// T: a text as it is, "" for anything else.
py::object t_of(py::handle t) {
    return PyUnicode_Check(t.ptr()) ? py::reinterpret_borrow<py::object>(t) : empty_text();
}

py::object chr_of(py::handle n) {
    if (PyLong_CheckExact(n.ptr())) {
        int overflow = 0;
        const long v = PyLong_AsLongAndOverflow(n.ptr(), &overflow);
        if (!overflow && v >= 0 && v <= 0x10ffff) return own(PyUnicode_FromOrdinal(static_cast<int>(v)));
    }
    return module("builtins").attr("chr")(n);
}

// `result` with the missing entries of `source` (of the same shape) put
// back: a conversion to text writes them as "nan", "None" or "NaT".  GPU
// columns keep their nulls themselves.
py::object with_missing_of(const py::object& source, const py::object& result) {
    if (gpu_kind(source)) return result;
    const py::object mask = module("pandas").attr("isna")(source);
    if (!truth(mask.attr("any")())) return result;
    if (is_series(result)) return result.attr("mask")(mask, source);
    py::object out = result.attr("astype")("object");
    out[mask] = module("numpy").attr("asarray")(source, "dtype"_a = "object")[mask];
    return out;
}

// CHAR's column form: each code picks its character of the table.  A column
// of codes with gaps is a float column: codes held as floats are read as the
// whole numbers they are, and each gap stays a gap.
py::object chr_fast(Args& a) {
    const py::object lib = array_lib(a[2]);
    py::list chars;
    for (int i = 0; i < 127; ++i) chars.append(own(PyUnicode_FromOrdinal(i)));
    const py::object table = lib.attr("array")(chars);
    const auto pick = [&](py::handle codes) { return own(PyObject_GetItem(table.ptr(), codes.ptr())); };
    if (!py::hasattr(a[2], "dtype") || gpu_kind(a[2])) return pick(a[2]);
    const py::object numpy = module("numpy"), codes = numpy.attr("asarray")(a[2]);
    if (codes.attr("ndim").cast<int>() == 0) return pick(a[2]);
    const py::object kept = module("pandas").attr("isna")(codes).attr("__invert__")();
    const bool gaps = !truth(kept.attr("all")());
    py::object present = gaps ? py::object(codes[kept]) : codes;
    if (dtype_kind(present) == 'f' || dtype_kind(present) == 'O') {
        const py::object floats = present.attr("astype")("float64");
        if (truth(numpy.attr("all")(numpy.attr("equal")(numpy.attr("trunc")(floats), floats))))
            present = floats.attr("astype")("int64");
    }
    if (!gaps) return pick(present);
    // The missing entries as they came, every other one its character.
    py::object out = numpy.attr("array")(codes, "dtype"_a = "object");
    out[kept] = pick(present);
    return out;
}

py::object code_of(py::handle t) {
    const py::object first = slice_of(text_of(t), py::none(), py::int_(1));
    const Py_ssize_t len = PyUnicode_GET_LENGTH(first.ptr());
    if (len != 1) {
        PyErr_Format(PyExc_ValueError, "only single character unicode strings can be converted to Py_UCS4, got length %zd", len);
        throw py::error_already_set();
    }
    return py::int_(PyUnicode_READ_CHAR(first.ptr(), 0));
}

py::object isblank_of(py::handle t) {
    if (PyUnicode_Check(t.ptr())) return py::bool_(PyUnicode_GET_LENGTH(t.ptr()) == 0);
    if (t.is_none()) return py::bool_(true);
    return module("halvoracore.tableops2").attr("pd").attr("isna")(t);
}

// The argument whose text a text function works on, by its place among the
// formula's own arguments.  A missing value there (None, NaN, NaT, pd.NA)
// is the answer of both forms, as pandas' text operations answer a missing
// entry of a column: its text form ("nan", "None") is never worked on.
struct TextArgument {
    const char* name;
    std::size_t slot;
};

const TextArgument text_arguments[] = {
    {"left", 0},      {"right", 0},     {"mid", 0},       {"len", 0},         {"slice", 0},     {"slice_repl", 0},
    {"trim", 0},      {"clean", 0},     {"proper", 0},    {"title", 0},       {"casefold", 0},  {"swapcase", 0},
    {"isalnum", 0},   {"isalpha", 0},   {"isdigit", 0},   {"isspace", 0},     {"islower", 0},   {"isupper", 0},
    {"istitle", 0},   {"isnumeric", 0}, {"isdecimal", 0}, {"upper", 0},       {"lower", 0},     {"rjust", 0},
    {"ljust", 0},     {"zfill", 0},     {"pad", 0},       {"ltrim", 0},       {"rtrim", 0},     {"find", 1},
    {"find2", 1},     {"search", 1},    {"search2", 1},   {"contains", 0},    {"countt", 0},    {"startswith", 0},
    {"endswith", 0},  {"replace", 0},   {"replace2", 0},  {"substitute", 0},  {"substitute2", 0}, {"rept", 0},
    {"t", 0},         {"text", 0},      {"str", 0},       {"char", 0},        {"unichar", 0},   {"code", 0},
    {"unicode", 0},
};

void keep_missing_texts(Bodies& b) {
    for (const TextArgument& arg : text_arguments) {
        // A column form's arguments follow the engine and the row count.
        for (const auto& [suffix, slot] : {std::pair{"", arg.slot}, std::pair{"_fast", arg.slot + 2}}) {
            const auto it = b.find(std::string("hlv_") + arg.name + suffix);
            if (it == b.end()) continue;
            it->second = [body = std::move(it->second), slot = slot](Args& a) -> py::object {
                if (slot < a.size() && is_missing(a[slot].ptr())) return a[slot];
                return body(a);
            };
        }
    }
}

}  // namespace

void add_text_bodies(Bodies& b) {
    for (const AccessorOp& op : accessor_ops) {
        b[std::string("hlv_") + op.name + "_fast"] = [op = name_of(op.op)](Args& a) {
            return call_with_slots(text_accessor(a, 2), op, a, 3);
        };
    }
    for (const CaseOp& op : case_ops) {
        b[std::string("hlv_") + op.name] = [m = TextMethod(op.method), convert = op.convert](Args& a) {
            return call_with_slots(convert ? text_of(a[0]) : a[0], m, a, 1);
        };
    }
    for (const GuardedOp& op : guarded_ops) {
        b[std::string("hlv_") + op.name] = [m = TextMethod(op.method), op](Args& a) {
            if (exact_float(a[0])) return float_answer(op.on_float);
            if (op.padding) check_width(op.padding, a[1], static_cast<double>(text_length(a[0])));
            return call_with_slots(a[0], m, a, 1);
        };
    }
    b["hlv_pad"] = pad_of;
    for (const PaddingOp& op : padding_ops)
        b[std::string("hlv_") + op.name + "_fast"] = [name = name_of(op.name), op](Args& a) {
            return padded_fast(a, name, op.formula);
        };
    b["hlv_rept_fast"] = rept_fast;

    b["hlv_left"] = [](Args& a) { return slice_of(a[0], py::none(), a[1]); };
    b["hlv_left_fast"] = [](Args& a) {
        return own(PyObject_GetItem(text_accessor(a, 2).ptr(), slice(py::none(), a[3]).ptr()));
    };
    // RIGHT of 0 characters is the empty text, not the slice from -0.
    b["hlv_right"] = [](Args& a) {
        const py::object t = text_of(a[0]);
        const int none = PyObject_RichCompareBool(a[1].ptr(), py::int_(0).ptr(), Py_EQ);
        if (none < 0) throw py::error_already_set();
        return none ? empty_text() : slice_of(t, own(PyNumber_Negative(a[1].ptr())), py::none());
    };
    const auto mid_bounds = [](py::handle start, py::handle how_many) {
        return slice(sub(start, 1), sub(add(start, how_many), 1));
    };
    b["hlv_mid"] = [mid_bounds](Args& a) {
        const py::object s = mid_bounds(a[1], a[2]);
        return slice_of(a[0], s.attr("start"), s.attr("stop"));
    };
    b["hlv_mid_fast"] = [mid_bounds](Args& a) {
        return own(PyObject_GetItem(text_accessor(a, 2).ptr(), mid_bounds(a[3], a[4]).ptr()));
    };
    b["hlv_len"] = [](Args& a) {
        const Py_ssize_t n = PyObject_Size(a[0].ptr());
        if (n < 0) throw py::error_already_set();
        return py::object(py::int_(n));
    };
    b["hlv_slice"] = [](Args& a) {
        if (exact_float(a[0])) return empty_text();
        return own(PyObject_GetItem(a[0].ptr(), slice(a[1], a[2], a[3]).ptr()));
    };
    b["hlv_slice_repl"] = [](Args& a) {
        if (exact_float(a[0])) return empty_text();
        return add(add(slice_of(a[0], py::none(), a[1]), a[3]), slice_of(a[0], a[2], py::none()));
    };

    b["hlv_trim"] = [](Args& a) { return trim_of(a[0]); };
    b["hlv_trim_fast"] = [](Args& a) {
        const py::object lib = array_lib(a[2]);
        if (!lib.is(module("numpy"))) return py::object(lib.attr("char").attr("strip")(a[2], "chars"_a = py::none()));
        // Texts are trimmed element by element by TRIM's own rule (NumPy 2's
        // char.strip has no loop for object arrays, and keeps inner runs); a
        // missing entry stays missing.
        const py::object values = lib.attr("asarray")(a[2]);
        if (values.attr("ndim").cast<int>() == 0) return trim_of(a[2]);
        const py::object out = map_elements(is_series(a[2]) ? py::object(a[2]) : values, [](py::handle v) {
            return is_missing(v.ptr()) ? py::reinterpret_borrow<py::object>(v) : trim_of(v);
        }, "object");
        return dtype_kind(values) == 'U' ? py::object(out.attr("astype")("U")) : out;
    };
    b["hlv_clean"] = [](Args& a) { return clean_of(a[0]); };
    b["hlv_proper"] = [](Args& a) { return proper_of(a[0]); };
    b["hlv_proper_fast"] = [](Args& a) { return map_texts(a, 2, [](py::handle t) { return proper_of(t); }); };

    b["hlv_find"] = [](Args& a) { return find_from_one(a[0], a[1], a[2]); };
    b["hlv_find2"] = [](Args& a) { return call_method(a[1], py::str("find"), a[0], a[2], a[3]); };
    b["hlv_find_fast"] = [](Args& a) {
        return add(text_accessor(a, 3).attr("find")(a[2], sub(a[4], 1)), py::int_(1));
    };
    b["hlv_find2_fast"] = [](Args& a) { return py::object(text_accessor(a, 3).attr("find")(a[2], a[4], a[5])); };
    const auto upper = [](py::handle t) { return call_method(t, py::str("upper")); };
    b["hlv_search"] = [upper](Args& a) {
        return py::object(py::int_(search_upper(upper(a[0]), a[1], sub(a[2], 1), py::none()) + 1));
    };
    b["hlv_search2"] = [upper](Args& a) { return py::object(py::int_(search_upper(upper(a[0]), a[1], a[2], a[3]))); };
    b["hlv_search_fast"] = [upper](Args& a) {
        const py::object find = upper(a[2]), start = sub(a[4], 1);
        return map_texts(a, 3, [&](py::handle w) { return py::int_(search_upper(find, w, start, py::none()) + 1); }, false);
    };
    b["hlv_search2_fast"] = [upper](Args& a) {
        const py::object find = upper(a[2]);
        return map_texts(a, 3, [&](py::handle w) { return py::int_(search_upper(find, w, a[4], a[5])); }, false);
    };
    b["hlv_exact"] = [](Args& a) { return own(PyObject_RichCompare(a[0].ptr(), a[1].ptr(), Py_EQ)); };
    b["hlv_exact_fast"] = [](Args& a) { return own(PyObject_RichCompare(a[2].ptr(), a[3].ptr(), Py_EQ)); };

    b["hlv_replace"] = replace_of;
    b["hlv_replace2"] = [](Args& a) { return bounded_replace(a, "REPLACE2"); };
    b["hlv_replace2_fast"] = [](Args& a) {
        return py::object(text_accessor(a, 2).attr("replace")(a[3], a[4], "regex"_a = true));
    };
    b["hlv_substitute"] = substitute_of;
    b["hlv_substitute2"] = [](Args& a) { return bounded_replace(a, "SUBSTITUTE2"); };
    b["hlv_substitute2_fast"] = [](Args& a) {
        return py::object(tableops().attr("hlv_replace2_fast")(a[0], a[1], a[2], a[3], a[4]));
    };

    b["hlv_rept"] = [](Args& a) { return rept_of(a[0], a[1]); };
    b["hlv_textjoin"] = textjoin_of;
    for (const char* name : {"hlv_textjoin2", "hlv_textconcat", "hlv_concat", "hlv_concatenate"})
        b[name] = [](Args& a) { return joined_texts(a[0]); };
    for (const char* name : {"hlv_textjoin2_fast", "hlv_textconcat_fast", "hlv_concat_fast", "hlv_concatenate_fast"})
        b[name] = [](Args& a) { return concat_columns(a[2]); };

    b["hlv_t"] = [](Args& a) { return t_of(a[0]); };
    b["hlv_text"] = [](Args& a) { return text_of(a[0]); };
    b["hlv_text_fast"] = [](Args& a) {
        const py::object t2 = tableops();
        const py::object col = t2.attr("get_column")(t2.attr("get_pdx")(a[0]), a[1], "", a[2]);
        return with_missing_of(col, col.attr("astype")(str_type()));
    };
    b["hlv_str"] = [](Args& a) { return text_of(a[0]); };
    b["hlv_str_fast"] = [](Args& a) {
        const py::object values = as_array(array_lib(a[2]), a[2]);
        return with_missing_of(values, values.attr("astype")(str_type()));
    };
    for (const char* name : {"hlv_char", "hlv_unichar"}) b[name] = [](Args& a) { return chr_of(a[0]); };
    b["hlv_char_fast"] = chr_fast;
    b["hlv_unichar_fast"] = chr_fast;
    for (const char* name : {"hlv_code", "hlv_unicode"}) b[name] = [](Args& a) { return code_of(a[0]); };
    b["hlv_istext"] = [](Args& a) { return py::object(py::bool_(PyUnicode_Check(a[0].ptr()))); };
    b["hlv_isnontext"] = [](Args& a) { return py::object(py::bool_(!PyUnicode_Check(a[0].ptr()))); };
    b["hlv_isblank"] = [](Args& a) { return isblank_of(a[0]); };
    b["hlv_isblank_fast"] = [](Args& a) {
        return py::object(module("halvoracore.tableops2").attr("pd").attr("isna")(a[2]));
    };
    b["hlv_type"] = [](Args& a) { return py::object(py::type::handle_of(a[0]).attr("__name__")); };
    keep_missing_texts(b);
}

}  // namespace hlv::tableops2
