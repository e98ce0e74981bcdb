#include "core_types/shared.hpp"

#include "common/pyutil.hpp"

namespace hlv::core_types {

py::object own(const char* name) { return import_attr(kModule, name); }

bool is_set(py::handle value) {
    const int truth = PyObject_IsTrue(value.ptr());
    if (truth < 0) throw py::error_already_set();
    return truth != 0;
}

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

}  // namespace hlv::core_types
