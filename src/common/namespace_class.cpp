/*
 * Gives a class under construction an `__init__` that does nothing but raise, so making an
 * instance fails with a message pointing to the class's methods.
 */
#include "common/namespace_class.hpp"

#include "common/errors.hpp"

namespace hlv {

void refuse_instances(ClassBuilder& c) {
    c.method(Fn("__init__").arg("self"), [](Args& a) -> py::object {
        const std::string name = py::str(py::type::of(a[0]).attr("__name__")).cast<std::string>();
        hlv::raise(PyExc_SystemError, name + " class cannot be instantiated. Please call methods directly, e.g. " +
                                          name + ".some_method()");
    });
}

}  // namespace hlv
