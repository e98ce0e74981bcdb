// Bodies of the functions that replace parts of a text: REPLACE, REPLACE2,
// SUBSTITUTE and SUBSTITUTE2.
#include "tableops2/text_support.hpp"

#include <algorithm>

namespace hlv::tableops2 {

namespace {

using namespace pybind11::literals;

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

// A replacement in a text: a result past a spreadsheet's longest text may
// still be as long as twice the text and the new text together (real data
// holds long texts), but not longer: each of many occurrences replaced by a
// long text would otherwise multiply the lengths.
py::object bounded_replace(Args& a, const char* formula) {
    // Anything else that has a `replace` (a date) would mean another thing by it.
    if (!PyUnicode_Check(a[0].ptr())) hlv::raise(PyExc_TypeError, std::string(formula) + " needs a text to replace in");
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

}  // namespace

void add_replace_bodies(Bodies& b) {
    b["hlv_replace"] = replace_of;
    b["hlv_replace2"] = [](Args& a) { return bounded_replace(a, "REPLACE2"); };
    // The old text is plain text and the new one is put in as it is, in both
    // forms; a count, where given, caps the replacements in every text.
    b["hlv_replace2_fast"] = [](Args& a) {
        // pandas replaces one text by one text: it gives NaN for a column of
        // either, which the row form reads a row at a time.
        for (std::size_t i = 3; i < a.size(); ++i)
            if (py::hasattr(a[i], "shape")) hlv::raise(PyExc_TypeError, "REPLACE2 of a column of texts to replace");
        const py::object most = a.size() > 5 && !a[5].is_none() ? a[5] : py::int_(-1);
        return py::object(text_accessor(a, 2).attr("replace")(a[3], a[4], "n"_a = most, "regex"_a = false));
    };
    b["hlv_substitute"] = substitute_of;
    b["hlv_substitute2"] = [](Args& a) { return bounded_replace(a, "SUBSTITUTE2"); };
    b["hlv_substitute2_fast"] = [](Args& a) {
        return py::object(tableops().attr("hlv_replace2_fast")(a[0], a[1], a[2], a[3], a[4]));
    };
}

}  // namespace hlv::tableops2
