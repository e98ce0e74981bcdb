#include "common/error_note.hpp"

#include <string_view>

namespace hlv {

namespace {

constexpr std::string_view note_lead = "in ";
// A value's text is cut to about this many characters: a 100,000 digit text
// is named by its ends.
constexpr std::size_t longest_value_text = 80;

std::string cut(std::string text) {
    if (text.size() <= longest_value_text) return text;
    return text.substr(0, longest_value_text - 20) + "..." + text.substr(text.size() - 17);
}

bool is_series(py::handle v) {
    const int is = PyObject_IsInstance(v.ptr(), py::module_::import("pandas").attr("Series").ptr());
    if (is < 0) throw py::error_already_set();
    return is != 0;
}

// The error carries a note of a formula function or operator already.
bool noted(const py::object& error) {
    const py::object notes = py::getattr(error, "__notes__", py::none());
    if (!PyList_Check(notes.ptr())) return false;
    for (py::handle note : notes)
        if (PyUnicode_Check(note.ptr()) && py::str(note).cast<std::string>().rfind(note_lead, 0) == 0) return true;
    return false;
}

}  // namespace

std::string noted_value(py::handle v) {
    if (py::hasattr(v, "dtype") && py::hasattr(v, "shape") && py::len(v.attr("shape")) > 0) {
        const std::string what = is_series(v) ? "column " + cut(py::repr(v.attr("name")).cast<std::string>()) : "array";
        const std::string rows = py::str(v.attr("shape")[py::int_(0)]).cast<std::string>();
        return what + " (" + rows + " rows of " + py::str(v.attr("dtype")).cast<std::string>() + ")";
    }
    PyObject* text = PyObject_Repr(v.ptr());
    if (!text) {
        // An int too long for its text, a repr that fails: the type says enough.
        PyErr_Clear();
        return std::string("<") + Py_TYPE(v.ptr())->tp_name + ">";
    }
    return cut(py::reinterpret_steal<py::str>(text).cast<std::string>());
}

void add_error_note(py::error_already_set& e, const std::string& what, const std::string& values) {
    const py::object error = e.value();
    if (!e.matches(PyExc_Exception) || !py::hasattr(error, "add_note") || noted(error)) return;
    error.attr("add_note")(std::string(note_lead) + what + (values.empty() ? "" : " of " + values));
}

}  // namespace hlv
