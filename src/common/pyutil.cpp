#include "common/pyutil.hpp"

#include <string_view>
#include <unordered_map>

namespace hlv {

namespace {

void print_to(const char* stream, const py::args& args) {
    py::dict kw;
    kw["file"] = py::module_::import("sys").attr(stream);
    py::module_::import("builtins").attr("print")(*args, **kw);
}

}  // namespace

void print_out(const py::args& args) { print_to("stdout", args); }
void print_out(const std::string& text) { print_to("stdout", py::make_tuple(text)); }
void print_err(const py::args& args) { print_to("stderr", args); }
void print_err(const std::string& text) { print_to("stderr", py::make_tuple(text)); }

py::object get_logger(const char* area) {
    py::module_ log_setup = py::module_::import("halvoracore.log_setup");
    return log_setup.attr("get_logger")(log_setup.attr("Log").attr(area));
}

py::object json_dumps(py::handle obj, const py::dict& kwargs) {
    return py::module_::import("json").attr("dumps")(obj, **kwargs);
}

py::object json_loads(py::handle text) { return py::module_::import("json").attr("loads")(text); }

bool has_attr(py::handle obj, py::handle name) {
    PyObject* found = PyObject_GetAttr(obj.ptr(), name.ptr());
    if (found) {
        Py_DECREF(found);
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}

bool has_attr(py::handle obj, const char* name) { return has_attr(obj, py::str(name)); }

py::str interned(const char* text) {
    // Called with the GIL held.  Keyed by the text (a key's view is into its
    // own str, held here for the interpreter's life); texts past the bound
    // (names made at run time) are interned each time instead.
    constexpr std::size_t bound = 4096;
    static auto* known = new std::unordered_map<std::string_view, PyObject*>();
    const auto it = known->find(std::string_view(text));
    if (it != known->end()) return py::reinterpret_borrow<py::str>(it->second);
    PyObject* str = PyUnicode_InternFromString(text);
    if (!str) throw py::error_already_set();
    if (known->size() < bound) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(str, &size);
        if (!utf8) {
            Py_DECREF(str);
            throw py::error_already_set();
        }
        known->emplace(std::string_view(utf8, static_cast<std::size_t>(size)), str);
        Py_INCREF(str);
    }
    return py::reinterpret_steal<py::str>(str);
}

// A loaded module is found in sys.modules without the import machinery,
// which a formula step would otherwise meet dozens of times.  A module
// still loading, without the name yet, is imported as ever: the import
// waits for it.
py::object import_attr(const char* module, const char* name) {
    const py::object loaded = py::reinterpret_steal<py::object>(PyImport_GetModule(interned(module).ptr()));
    if (loaded) {
        if (PyObject* found = PyObject_GetAttr(loaded.ptr(), interned(name).ptr())) return py::reinterpret_steal<py::object>(found);
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    }
    if (PyErr_Occurred()) PyErr_Clear();
    return py::module_::import(module).attr(name);
}

// An object can only be an instance of a class whose module is loaded, so a
// module that is not is never imported for the test: a pandas user asking
// whether a frame is Dask's would otherwise load Dask and its hundreds of
// modules.
bool instance_of(py::handle x, const char* module, const char* type) {
    const py::object loaded = py::reinterpret_steal<py::object>(PyImport_GetModule(interned(module).ptr()));
    if (!loaded) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return false;
    }
    const int is = PyObject_IsInstance(x.ptr(), import_attr(module, type).ptr());
    if (is < 0) throw py::error_already_set();
    return is != 0;
}

py::str path_text(py::handle path) {
    py::module_ os = py::module_::import("os");
    py::bytes raw = os.attr("fsencode")(path);
    return raw.attr("decode")("utf-8", "backslashreplace");
}

}  // namespace hlv
