// The text bodies' shared helpers (text_support.hpp).
#include "tableops2/text_support.hpp"

namespace hlv::tableops2 {

using namespace pybind11::literals;

// Interning gives equal names one shared object, which lets Python's attribute lookup match them
// by pointer. The reference `own` holds is released and then stolen, so the count stays balanced.
py::str name_of(const char* text) { return py::reinterpret_steal<py::str>(own(PyUnicode_InternFromString(text)).release()); }

py::object empty_text() { return own(PyUnicode_FromStringAndSize("", 0)); }

py::object str_type() { return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyUnicode_Type)); }

// `argv` holds the object and at most eleven arguments, so `a.size() - from` must not exceed 11.
py::object call_with_slots(py::handle obj, py::handle name, Args& a, std::size_t from, PyObject* of_str) {
    PyObject* argv[12] = {obj.ptr()};
    std::size_t n = 1;
    for (std::size_t i = from; i < a.size(); ++i) argv[n++] = a[i].ptr();
    // The type's own method is unbound and takes the text first, so both calls can use the same
    // `argv`. A subclass of the text type fails the exact check and is looked up by name, which
    // lets its overrides count.
    if (of_str && PyUnicode_CheckExact(obj.ptr())) return own(PyObject_Vectorcall(of_str, argv, n, nullptr));
    return own(PyObject_VectorcallMethod(name.ptr(), argv, n, nullptr));
}

py::object call_with_slots(py::handle obj, const TextMethod& method, Args& a, std::size_t from) {
    return call_with_slots(obj, method.name, a, from, method.of_str.ptr());
}

py::object slice(py::handle start, py::handle stop, py::handle step) {
    return own(PySlice_New(start.ptr(), stop.ptr(), step.ptr()));
}

py::object slice_of(py::handle obj, py::handle start, py::handle stop) {
    // Tested ahead of PyObject_GetItem so that the failure carries this message and not Python's
    // own.
    const PyMappingMethods* mp = Py_TYPE(obj.ptr())->tp_as_mapping;
    if (!mp || !mp->mp_subscript) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is unsliceable", Py_TYPE(obj.ptr())->tp_name);
        throw py::error_already_set();
    }
    return own(PyObject_GetItem(obj.ptr(), slice(start, stop).ptr()));
}

py::object add(py::handle x, py::handle y) { return own(PyNumber_Add(x.ptr(), y.ptr())); }
py::object sub(py::handle x, long y) { return own(PyNumber_Subtract(x.ptr(), py::int_(y).ptr())); }

py::object text_accessor(Args& a, std::size_t slot) {
    const py::object t2 = tableops();
    const py::object pdx = t2.attr("get_pdx")(a[0]);
    return t2.attr("get_column")(pdx, a[1], "string", a[slot]).attr("str");
}

// Counted in code points. A value that is no text counts as 0, which leaves `check_width` with
// `longest_text` as its only bound.
Py_ssize_t text_length(py::handle text) { return PyUnicode_Check(text.ptr()) ? PyUnicode_GET_LENGTH(text.ptr()) : 0; }

void check_width(const char* formula, py::handle width, double length) {
    // A width that is no integer passes here, and its refusal is left to the padding method.
    if (!PyIndex_Check(width.ptr())) return;
    const py::object w = own(PyNumber_Index(width.ptr()));
    // Compared as Python objects, so a width too big for a C integer cannot overflow. A text
    // already beyond `longest_text` may still be padded up to its own length, since that adds
    // nothing.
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

py::object text_lengths(const py::object& accessor) {
    return accessor.attr("len")().attr("to_numpy")("dtype"_a = "float64", "na_value"_a = NAN);
}

double largest(const py::object& numpy, const py::object& values) {
    // `fmax` passes over NaN and `initial` covers an empty array: 3, NaN, 7 gives 7, and NaN alone
    // gives 0.
    return py::float_(numpy.attr("fmax").attr("reduce")(values, "initial"_a = 0.0)).cast<double>();
}

}  // namespace hlv::tableops2
