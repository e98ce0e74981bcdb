// Small helpers the region, instance and node bodies share.
//
// Bodies reach the module's classes and imported names (CloudRegion,
// NodeState, SysCmd, core_settings_glbl, os, ...) through the module
// namespace at call time, as Python code would, so a test or caller that
// rebinds a module attribute is seen.
#pragma once
#include "common/callable.hpp"
#include "common/pyutil.hpp"

namespace hlv::cloud_model {

namespace py = pybind11;

inline py::object model_global(const char* name) { return import_attr("halvoracore.cloud_model", name); }

inline bool truthy(py::handle value) {
    const int r = PyObject_IsTrue(value.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

inline bool equal(py::handle a, py::handle b) {
    const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

inline bool contains(py::handle container, py::handle item) {
    const int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

inline py::object as_bool(bool value) { return py::bool_(value); }

// Bodies of the predicates whose answer is fixed by the kind.
inline py::object answer_true(Args&) { return as_bool(true); }
inline py::object answer_false(Args&) { return as_bool(false); }

// Raises `type` with a message that is already a Python text.
[[noreturn]] inline void raise_text(py::handle type, py::handle message) {
    PyErr_SetObject(type.ptr(), message.ptr());
    throw py::error_already_set();
}

// super(<class named cls_name>, self), for the kinds' calls into their base.
inline py::object super_of(const char* cls_name, py::handle self) {
    return import_attr("builtins", "super")(model_global(cls_name), self);
}

// The first record of `items` whose `cloud` upper-cased equals `cloud`
// upper-cased and whose `name_attr` lower-cased equals `name` lower-cased;
// else SystemError "Could not find <cloud> <name>", with the arguments as
// the caller wrote them.
inline py::object find_by_cloud_and_name(py::handle items, py::handle cloud, py::handle name,
                                         const char* name_attr) {
    for (py::handle item : items) {
        if (!equal(item.attr("cloud").attr("upper")(), cloud.attr("upper")())) continue;
        if (equal(item.attr(name_attr).attr("lower")(), name.attr("lower")()))
            return py::reinterpret_borrow<py::object>(item);
    }
    raise_text(PyExc_SystemError, py::str("Could not find {} {}").format(cloud, name));
}

}  // namespace hlv::cloud_model
