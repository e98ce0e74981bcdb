// Declaring the model's classes the way their class bodies read: operations
// in declaration order, each a function object of its kind, bound to the body
// registered under "<Class>.<operation>" or to one that says it is missing.
#pragma once
#include "cloud_model/bodies.hpp"
#include "common/pyclass.hpp"

#include <initializer_list>
#include <optional>

namespace hlv::cloud_model {

inline constexpr const char* module_name = "halvoracore.cloud_model";

// Takes the body registered under `key` out of `bodies`; an operation nobody
// registered raises NotImplementedError naming it.
hlv::Impl take_body(Bodies& bodies, const std::string& key);

// Fails the load when a body was registered under a name that no declaration
// took: a misspelt registration would otherwise never run.
void check_all_taken(const Bodies& bodies);

// A function description that takes the object (or the class) first.
inline Fn self_op(const char* name) {
    Fn fn(name);
    fn.arg("self");
    return fn;
}
inline Fn cls_op(const char* name) {
    Fn fn(name);
    fn.arg("cls");
    return fn;
}

class ClassDecl {
public:
    // A plain class (or a class derived from ABC or from another model class).
    ClassDecl(py::module_ m, Bodies& bodies, std::string name, py::tuple bases = py::tuple());
    // A text enumeration: bases (str, Enum), namespace prepared by its metaclass.
    static ClassDecl text_enum(py::module_ m, Bodies& bodies, std::string name);

    ClassDecl& annotations(std::initializer_list<std::pair<const char*, const char*>> entries);
    ClassDecl& attr(const char* name, py::object value);
    ClassDecl& doc(const char* text);

    ClassDecl& method(Fn fn);
    ClassDecl& static_method(Fn fn);
    ClassDecl& class_method(Fn fn);
    ClassDecl& property(Fn getter);
    // The setter of the property declared last under the same name.
    ClassDecl& setter(Fn fn);
    ClassDecl& abstract_method(Fn fn);
    ClassDecl& abstract_property(Fn getter);

    // Creates the class through its metaclass and binds it in the module.
    py::object build();

private:
    ClassDecl(py::module_ m, Bodies& bodies, std::string name, py::tuple bases, py::object meta);
    py::object function(Fn fn, const std::string& key);
    py::object abstract(Fn fn);
    void store(const std::string& name, py::object value);

    py::module_ module_;
    Bodies& bodies_;
    std::string name_;
    py::tuple bases_;
    py::object meta_;
    py::object ns_;
};

}  // namespace hlv::cloud_model
