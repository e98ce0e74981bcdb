// Bodies of the functions that build one text from several: REPT, TEXTJOIN,
// TEXTJOIN2, TEXTCONCAT, CONCAT and CONCATENATE.
#include "tableops2/text_support.hpp"

#include <cmath>

namespace hlv::tableops2 {

namespace {

using namespace pybind11::literals;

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

}  // namespace

void add_join_bodies(Bodies& b) {
    b["hlv_rept"] = [](Args& a) { return rept_of(a[0], a[1]); };
    b["hlv_rept_fast"] = rept_fast;
    b["hlv_textjoin"] = textjoin_of;
    for (const char* name : {"hlv_textjoin2", "hlv_textconcat", "hlv_concat", "hlv_concatenate"})
        b[name] = [](Args& a) { return joined_texts(a[0]); };
    for (const char* name : {"hlv_textjoin2_fast", "hlv_textconcat_fast", "hlv_concat_fast", "hlv_concatenate_fast"})
        b[name] = [](Args& a) { return concat_columns(a[2]); };
}

}  // namespace hlv::tableops2
