#include "tableops/formula_repeat.hpp"

#include "common/errors.hpp"

#include <algorithm>
#include <cmath>

namespace hlv::tableops {

namespace {

py::object own(PyObject* p) {
    if (!p) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}

py::object python_product(py::handle a, py::handle b) { return own(PyNumber_Multiply(a.ptr(), b.ptr())); }

// An integer as a repeat count; past the float range, an infinity.
double count_of(PyObject* n) {
    const py::object i = own(PyNumber_Index(n));
    const double x = PyLong_AsDouble(i.ptr());
    if (x != -1.0 || !PyErr_Occurred()) return x;
    PyErr_Clear();
    const int below = PyObject_RichCompareBool(i.ptr(), py::int_(0).ptr(), Py_LT);
    if (below < 0) throw py::error_already_set();
    return below ? -INFINITY : INFINITY;
}

// Per element of a value or an array-like: the text's length and the count
// it stands for (0 where an element is not of that kind).
struct Measures {
    std::vector<double> lengths, counts;
    bool texts = false, integers = false;
};

void measure(PyObject* o, Measures& m) {
    const bool text = PyUnicode_Check(o), integer = !text && PyIndex_Check(o);
    m.lengths.push_back(text ? static_cast<double>(PyUnicode_GET_LENGTH(o)) : 0.0);
    m.counts.push_back(integer ? count_of(o) : 0.0);
    m.texts = m.texts || text;
    m.integers = m.integers || integer;
}

// Only a text, or an array that can hold texts, is measured, and only
// against a value or an array that can hold integers: products of numbers
// (the common case) cost nothing more.
char kind_of(py::handle x) {
    if (PyFloat_CheckExact(x.ptr())) return 'n';
    if (PyLong_CheckExact(x.ptr())) return 'i';
    if (PyUnicode_Check(x.ptr())) return 'U';
    if (!py::hasattr(x, "dtype")) return PyIndex_Check(x.ptr()) ? 'i' : 'n';
    return py::str(x.attr("dtype").attr("kind")).cast<std::string>()[0];
}

bool may_hold_text(char kind) { return kind == 'O' || kind == 'U'; }
bool may_hold_count(char kind) { return kind == 'O' || kind == 'i' || kind == 'u' || kind == 'b'; }

Measures measures_of(py::handle x) {
    Measures m;
    if (!py::hasattr(x, "dtype")) {
        measure(x.ptr(), m);
        return m;
    }
    // Formula code runs without builtins: the import goes to the machinery itself.
    const py::object numpy = own(PyImport_ImportModuleLevel("numpy", nullptr, nullptr, nullptr, 0));
    const py::object values = numpy.attr("asarray")(x, py::arg("dtype") = "object").attr("ravel")();
    const Py_ssize_t n = PyObject_Length(values.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) measure(own(PySequence_GetItem(values.ptr(), i)).ptr(), m);
    return m;
}

double largest(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

bool same_rows(py::handle a, py::handle b) {
    const bool a_index = py::hasattr(a, "index"), b_index = py::hasattr(b, "index");
    if (a_index && b_index) return a.attr("index").attr("equals")(b.attr("index")).cast<bool>();
    return !a_index && !b_index;
}

// The longest text of `texts` repeated by `counts`: row by row where both
// have the same rows, else the longest text by the largest count.
double longest_result(const Measures& texts, const Measures& counts, bool row_by_row) {
    if (texts.lengths.size() == 1 || counts.counts.size() == 1 || !row_by_row ||
        texts.lengths.size() != counts.counts.size())
        return largest(texts.lengths) * largest(counts.counts);
    double longest = 0.0;
    for (std::size_t i = 0; i < texts.lengths.size(); ++i)
        if (texts.lengths[i] > 0 && counts.counts[i] > 0) longest = std::max(longest, texts.lengths[i] * counts.counts[i]);
    return longest;
}

}  // namespace

py::object bounded_product(py::handle a, py::handle b) {
    const char ka = kind_of(a), kb = kind_of(b);
    if (!(may_hold_text(ka) && may_hold_count(kb)) && !(may_hold_text(kb) && may_hold_count(ka)))
        return python_product(a, b);
    const Measures left = measures_of(a), right = measures_of(b);
    const bool row_by_row = same_rows(a, b);
    const double longest = std::max(left.texts && right.integers ? longest_result(left, right, row_by_row) : 0.0,
                                    right.texts && left.integers ? longest_result(right, left, row_by_row) : 0.0);
    if (longest > longest_repeated_text)
        hlv::raise(PyExc_ValueError, "Text repeated with * would be longer than " +
                                         std::to_string(longest_repeated_text) + " characters");
    return python_product(a, b);
}

}  // namespace hlv::tableops
