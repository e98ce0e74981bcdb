// Plain Python classes whose methods are C++.
//
// `ClassBuilder` collects a namespace and creates the class with
// `type(name, bases, namespace)`, so instances are ordinary objects: their
// attributes live in `__dict__`, and `vars`, `copy`, `pickle` and subclassing
// from Python behave as for a class written in Python.
#pragma once
#include "common/callable.hpp"

namespace hlv {

class ClassBuilder {
public:
    // `qualprefix` names the enclosing class for nested classes ("Outer").
    ClassBuilder(py::module_ module, std::string name, py::tuple bases = py::tuple(), std::string qualprefix = "");

    ClassBuilder& method(Fn fn, Impl impl);
    ClassBuilder& static_method(Fn fn, Impl impl);
    ClassBuilder& class_method(Fn fn, Impl impl);
    // A property named `name`; the getter takes (self), the setter (self, value).
    ClassBuilder& property(const std::string& name, Impl get, Impl set = nullptr);
    ClassBuilder& attr(const std::string& name, py::object value);
    ClassBuilder& doc(const std::string& text);

    const std::string& qualname() const { return qualname_; }
    py::dict& namespace_dict() { return ns_; }

    // Creates the class and binds it as a global of the module.
    py::object build();

private:
    Fn named(Fn fn) const;

    py::module_ module_;
    std::string name_, qualname_;
    py::tuple bases_;
    py::dict ns_;
};

// Adding callables to a class that already exists (enums, built classes),
// with __qualname__ and __module__ taken from the class.
void add_method(py::handle cls, Fn fn, Impl impl);
void add_static_method(py::handle cls, Fn fn, Impl impl);
void add_class_method(py::handle cls, Fn fn, Impl impl);
void add_property(py::handle cls, const std::string& name, Impl get, Impl set = nullptr);

}  // namespace hlv
