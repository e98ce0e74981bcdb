// What the math and text formula bodies share: loading modules at call time,
// the NumPy/CuPy choice of the column forms, the namespace class, and small
// wrappers over the C API that turn a NULL result into a raised error.
#pragma once
#include "common/errors.hpp"
#include "common/pch.hpp"

#include <cmath>
#include <string_view>

namespace hlv::tableops2 {

namespace py = pybind11;

// A new reference from the C API, or the pending Python error.
inline py::object own(PyObject* p) {
    if (!p) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}

// `import name` inside a function body: the sys.modules entry when loaded.
// The import goes to the import machinery itself, not to the `__import__` of
// the calling frame's builtins: formulas run with empty builtins, and the
// first formula of a process is often the one that loads the module.
inline py::object module(const char* name) {
    // A None entry blocks the module: the import below raises as `import` would.
    PyObject* m = PyImport_GetModule(py::str(name).ptr());
    if (m && m != Py_None) return py::reinterpret_steal<py::object>(m);
    Py_XDECREF(m);
    if (PyErr_Occurred()) throw py::error_already_set();
    // For a dotted name this returns the top package; the module itself is
    // then in sys.modules.
    own(PyImport_ImportModuleLevel(name, nullptr, nullptr, nullptr, 0));
    return own(PyImport_GetModule(py::str(name).ptr()));
}

// The namespace class, looked up on every call so that callers and tests can
// replace it or its utilities.
inline py::object tableops() { return module("halvoracore.tableops2").attr("TableopsC2"); }

// An argument is of the GPU kind when its type comes from cudf or cupy.
inline bool gpu_kind(py::handle x) {
    PyObject* o = x.ptr();
    if (PyFloat_CheckExact(o) || PyLong_CheckExact(o) || PyUnicode_CheckExact(o) || o == Py_None) return false;
    PyObject* mod = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__module__");
    if (!mod) {
        PyErr_Clear();
        return false;
    }
    bool gpu = false;
    if (PyUnicode_Check(mod)) {
        Py_ssize_t n = 0;
        const char* s = PyUnicode_AsUTF8AndSize(mod, &n);
        if (s) {
            const std::string_view name(s, static_cast<std::size_t>(n));
            gpu = name.rfind("cudf", 0) == 0 || name.rfind("cupy", 0) == 0;
        } else {
            PyErr_Clear();
        }
    }
    Py_DECREF(mod);
    return gpu;
}

// CuPy when asked for and loadable, NumPy otherwise.
inline py::object array_module(bool gpu) {
    if (gpu) {
        try {
            return module("cupy");
        } catch (py::error_already_set&) {
        }
    }
    return module("numpy");
}

// The array library of a column form tested on one argument, or on two
// (CuPy only when both are of the GPU kind).
inline py::object array_lib(py::handle x) { return array_module(gpu_kind(x)); }
inline py::object array_lib(py::handle a, py::handle b) { return array_module(gpu_kind(a) && gpu_kind(b)); }

// `f(*args)` called from a Python frame whose globals hold the builtins (see
// module.cpp): for the interpreter's functions that import as they run.
template <typename... A>
py::object with_builtins(py::handle f, const A&... args) {
    return module("halvoracore.tableops2").attr("_with_builtins")(f, args...);
}

// `x` itself when it is an instance of the library's ndarray, else `lib.array(x)`.
inline py::object as_array(const py::object& lib, const py::object& x) {
    const int is = PyObject_IsInstance(x.ptr(), lib.attr("ndarray").ptr());
    if (is < 0) throw py::error_already_set();
    return is ? x : lib.attr("array")(x);
}

// The column form's array of a column or single value, and back: an array
// result of a pandas column keeps that column's index and name.
inline bool is_series(py::handle x) { return py::hasattr(x, "index") && py::hasattr(x, "dtype"); }

inline py::object like(py::handle col, const py::object& values) {
    if (!is_series(col)) return values;
    return module("pandas").attr("Series")(values, py::arg("index") = col.attr("index"), py::arg("name") = col.attr("name"));
}

inline char dtype_kind(py::handle x) {
    if (!py::hasattr(x, "dtype")) {
        if (PyFloat_Check(x.ptr())) return 'f';
        if (PyLong_Check(x.ptr()) && !PyBool_Check(x.ptr())) return 'i';
        return 'O';
    }
    const py::object kind = x.attr("dtype").attr("kind");
    return py::str(kind).cast<std::string>()[0];
}

// `fn` applied to every element of a column (natively, no Python call per
// row), the result an array of `dtype` shaped like it, or a column with its
// index and name; a single value gives `fn` of it.
template <typename F>
py::object map_elements(py::handle col, F&& fn, const char* dtype) {
    if (!py::hasattr(col, "dtype")) return fn(col);
    const py::object numpy = module("numpy");
    const py::object values = numpy.attr("asarray")(col, py::arg("dtype") = "object");
    const py::object flat = values.attr("ravel")();
    const Py_ssize_t n = PyObject_Length(flat.ptr());
    py::list out(n);
    for (Py_ssize_t i = 0; i < n; ++i) {
        const py::object v = own(PySequence_GetItem(flat.ptr(), i));
        PyList_SET_ITEM(out.ptr(), i, fn(v).release().ptr());
    }
    if (is_series(col))
        return module("pandas").attr("Series")(out, py::arg("index") = col.attr("index"), py::arg("name") = col.attr("name"),
                                               py::arg("dtype") = dtype);
    return numpy.attr("array")(out, py::arg("dtype") = dtype).attr("reshape")(values.attr("shape"));
}

// A whole number where one is needed: an int as it is, a float that holds a
// whole number (an integer column with a missing value is float) as that
// int.  A float with a fractional part is refused by name.
inline py::object whole(py::handle v, const char* formula) {
    if (!PyFloat_Check(v.ptr())) return py::reinterpret_borrow<py::object>(v);
    const double x = PyFloat_AS_DOUBLE(v.ptr());
    if (!std::isfinite(x) || x != std::trunc(x))
        hlv::raise(PyExc_ValueError, std::string(formula) + " needs a whole number, not " + py::repr(v).cast<std::string>());
    return own(PyLong_FromDouble(x));
}

// A missing value as pandas has them: None, a float NaN (NumPy's too),
// pandas' NA and NaT, and NumPy's NaT.
inline bool is_missing(PyObject* o) {
    if (o == Py_None) return true;
    if (PyFloat_Check(o)) return std::isnan(PyFloat_AS_DOUBLE(o));
    if (PyLong_Check(o) || PyUnicode_Check(o)) return false;
    const std::string_view type = Py_TYPE(o)->tp_name;
    if (type == "NAType" || type == "NaTType") return true;
    if (type.rfind("numpy.float", 0) == 0) {
        const double x = PyFloat_AsDouble(o);
        if (x == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        return std::isnan(x);
    }
    if (type == "numpy.datetime64" || type == "numpy.timedelta64") {
        // NaT is the one value unequal to itself (compared without the
        // identity shortcut of PyObject_RichCompareBool).
        const py::object unequal = own(PyObject_RichCompare(o, o, Py_NE));
        const int r = PyObject_IsTrue(unequal.ptr());
        if (r < 0) throw py::error_already_set();
        return r != 0;
    }
    return false;
}

// A date or a date-time: the interpreter's, pandas' time stamp or NumPy's datetime64.
inline bool is_date(py::handle x) {
    if (PyLong_Check(x.ptr()) || PyFloat_Check(x.ptr()) || PyUnicode_Check(x.ptr())) return false;
    for (const py::object type : {module("datetime").attr("date"), module("numpy").attr("datetime64")}) {
        const int is = PyObject_IsInstance(x.ptr(), type.ptr());
        if (is < 0) throw py::error_already_set();
        if (is) return true;
    }
    return false;
}

inline bool exact_float(py::handle x) { return PyFloat_CheckExact(x.ptr()); }

// ------------------------------------------------------------ bounds

// A count past the float range is a spreadsheet's #NUM!, a text past
// 32,767 characters its #VALUE!: both are refused before they are built,
// so no call grows an integer or a text without bound.
inline constexpr long long float_range_bits = 1024;
inline constexpr Py_ssize_t longest_text = 32767;

[[noreturn]] inline void too_large(const char* formula) {
    hlv::raise(PyExc_OverflowError, std::string(formula) + " result is too large");
}

[[noreturn]] inline void too_long(const char* formula) {
    hlv::raise(PyExc_ValueError, std::string(formula) + " result would be longer than 32767 characters");
}

inline long long bit_length(const py::object& n) { return n.attr("bit_length")().cast<long long>(); }

// The float of an exact count, refused past the float range.
inline py::object as_float(const py::object& n, const char* formula) {
    const double x = PyLong_AsDouble(n.ptr());
    if (x == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
        PyErr_Clear();
        too_large(formula);
    }
    return own(PyFloat_FromDouble(x));
}

inline bool negative(const py::object& n) {
    const int r = PyObject_RichCompareBool(n.ptr(), py::int_(0).ptr(), Py_LT);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

[[noreturn]] inline void negative_factorial() {
    hlv::raise(PyExc_ValueError, "factorial() not defined for negative values");
}

// `str(x)`: a text stays the same object.
inline py::object text_of(py::handle x) { return own(PyObject_Str(x.ptr())); }

// `obj.name(*args)` through the vectorcall method protocol.
template <typename... A>
py::object call_method(py::handle obj, py::handle name, const A&... args) {
    PyObject* argv[] = {obj.ptr(), py::handle(args).ptr()...};
    return own(PyObject_VectorcallMethod(name.ptr(), argv, 1 + sizeof...(A), nullptr));
}

// `obj.name(*args)` with the arguments of a tuple.
inline py::object call_method_tuple(py::handle obj, py::handle name, const py::tuple& args) {
    return own(PyObject_Call(own(PyObject_GetAttr(obj.ptr(), name.ptr())).ptr(), args.ptr(), nullptr));
}

}  // namespace hlv::tableops2
