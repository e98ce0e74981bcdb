// The parts of the code snippets module, each adding its operations to a
// class being built in module.cpp.
#pragma once
#include "common/pyclass.hpp"

namespace hlv::snippet_kit {

namespace py = pybind11;

inline constexpr const char* module_name = "halvoracore.snippet_kit";

// A global of this module, looked up at call time.
inline py::object glb(const char* name) { return py::module_::import(module_name).attr(name); }

inline bool truthy(const py::object& value) { return py::bool_(value).cast<bool>(); }

// `text[start:stop]` by code points; `stop` may be negative as in Python.
py::str slice(py::handle text, Py_ssize_t start, Py_ssize_t stop);

// Every "_" a blank, then the first character upper-cased and the rest
// lower-cased: how identifiers are shown to users.
py::str display_name(py::handle name);

// The parts joined as one Python text. Messages that carry a path are built
// this way: a file name that is not valid UTF-8 reaches Python with
// surrogates, which a std::string cannot hold.
py::str join(std::initializer_list<py::handle> parts);

// `a == b` by Python's rules.
inline bool eq(py::handle a, py::handle b) {
    const int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (result < 0) throw py::error_already_set();
    return result == 1;
}

// `hasattr(obj, name)`.
inline bool has(py::handle obj, const char* name) { return py::hasattr(obj, name); }

void add_snippet_param(ClassBuilder& c);
py::object make_param_types(py::module_ m);
void add_snippet_meta(ClassBuilder& c);
void add_docstring_parser(ClassBuilder& c);
void add_source_analysis(ClassBuilder& c);
void add_catalogue(ClassBuilder& c);
void add_param_assigner(ClassBuilder& c);

}  // namespace hlv::snippet_kit
