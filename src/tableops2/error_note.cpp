#include "tableops2/error_note.hpp"

#include "tableops2/argument_values.hpp"
#include "tableops2/formula_arrays.hpp"

namespace hlv::tableops2 {

namespace {

constexpr std::string_view note_lead = "in ";
// A value's text is cut to about this many characters: a 100,000 digit text
// is named by its ends.
constexpr std::size_t longest_value_text = 80;

std::string cut(std::string text) {
    if (text.size() <= longest_value_text) return text;
    return text.substr(0, longest_value_text - 20) + "..." + text.substr(text.size() - 17);
}

std::string type_name(py::handle v) { return Py_TYPE(v.ptr())->tp_name; }

// A column by its name, dtype and length; a single value by its repr.
std::string value_text(py::handle v) {
    if (py::hasattr(v, "dtype") && py::hasattr(v, "shape") && py::len(v.attr("shape")) > 0) {
        const std::string what = is_series(v) ? "column " + cut(py::repr(v.attr("name")).cast<std::string>()) : "array";
        const std::string rows = py::str(v.attr("shape")[py::int_(0)]).cast<std::string>();
        return what + " (" + rows + " rows of " + py::str(v.attr("dtype")).cast<std::string>() + ")";
    }
    PyObject* text = PyObject_Repr(v.ptr());
    if (!text) {
        // An int too long for its text, a repr that fails: the type says enough.
        PyErr_Clear();
        return "<" + type_name(v) + ">";
    }
    return cut(py::reinterpret_steal<py::str>(text).cast<std::string>());
}

std::string values_text(Args& a, const std::vector<Param>& params, std::size_t first) {
    std::string out;
    each_value(a, params, first, [&](py::handle v) { out += (out.empty() ? "" : ", ") + value_text(v); });
    return out;
}

// The error carries a note of a formula function already: the function that
// failed first, the innermost, is the one it names.
bool noted(const py::object& error) {
    const py::object notes = py::getattr(error, "__notes__", py::none());
    if (!PyList_Check(notes.ptr())) return false;
    for (py::handle note : notes)
        if (PyUnicode_Check(note.ptr()) && py::str(note).cast<std::string>().rfind(note_lead, 0) == 0) return true;
    return false;
}

}  // namespace

Impl errors_named(const Row& row, const std::vector<Param>& params, std::size_t first, Impl body) {
    return [name = std::string(row.name), params, first, body = std::move(body)](Args& a) -> py::object {
        try {
            return body(a);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception) || noted(e.value())) throw;
            std::string values;
            try {
                values = values_text(a, params, first);
            } catch (py::error_already_set&) {
                // Values that cannot even be described: the name alone.
            }
            e.value().attr("add_note")(std::string(note_lead) + name + (values.empty() ? "" : " of " + values));
            throw;
        }
    };
}

}  // namespace hlv::tableops2
