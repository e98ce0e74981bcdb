/*
 * Looks up this module's Python globals by name and applies Python truth testing, passing its
 * errors on.
 */
#include "core_types/shared.hpp"

#include "common/pyutil.hpp"

namespace hlv::core_types {

py::object own(const char* name) { return import_attr(kModule, name); }

bool is_set(py::handle value) {
    const int truth = PyObject_IsTrue(value.ptr());
    if (truth < 0) throw py::error_already_set();
    return truth != 0;
}

}  // namespace hlv::core_types
