/*
 * Cuts, recases and concatenates Python strings through their own Python methods.
 */
#include "snippet_kit/snippet_parts.hpp"

namespace hlv::snippet_kit {

py::str slice(py::handle text, Py_ssize_t start, Py_ssize_t stop) {
    PyObject* part = PySequence_GetSlice(text.ptr(), start, stop);
    if (part == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(part);
}

py::str display_name(py::handle name) {
    py::str spaced = py::str(name).attr("replace")("_", " ");
    // Only the first character ends up upper-case: "sort_BY_date" becomes "Sort by date". An empty
    // name stays empty, because both slices are empty.
    return py::str(slice(spaced, 0, 1).attr("upper")() + slice(spaced, 1, PY_SSIZE_T_MAX).attr("lower")());
}

py::str join(std::initializer_list<py::handle> parts) {
    py::list items;
    for (py::handle part : parts) items.append(part);
    return py::str("").attr("join")(items);
}

}  // namespace hlv::snippet_kit
