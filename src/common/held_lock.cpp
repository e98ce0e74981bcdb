/*
 * Ties a Python lock to a C++ scope: acquired on construction, released on destruction.
 */
#include "common/held_lock.hpp"

namespace hlv {

HeldLock::HeldLock(py::object lock, double timeout) : lock_(std::move(lock)) {
    if (!lock_.attr("acquire")(true, timeout).cast<bool>()) {
        // Throwing from the constructor keeps the destructor from running, so a lock not obtained
        // is not released.
        PyErr_SetNone(PyExc_TimeoutError);
        throw py::error_already_set();
    }
}

HeldLock::~HeldLock() {
    try {
        lock_.attr("release")();
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable("releasing a lock");
    }
}

}  // namespace hlv
