/*
 * Builds Python classes out of C++ callables, and adds callables to classes that already exist.
 * Both ways stamp a callable with the class's qualified name and module before wrapping it, so
 * that it introspects like a method written in Python. A builder gathers its entries in one
 * namespace dict, which `build` hands to `type`; since `type` copies that dict, an entry added to
 * the builder later does not reach the class.
 */
#include "common/pyclass.hpp"

namespace hlv {

namespace {

Fn owned_by(Fn fn, const std::string& qualname, const std::string& module) {
    // The bare name is read first, as the qualified one is made from it: `run` in class
    // `Outer.Inner` becomes `Outer.Inner.run`.
    const std::string name = fn.name();
    return std::move(fn.qualname(qualname + "." + name).module(module));
}

Fn owned_by(Fn fn, py::handle cls) {
    return owned_by(std::move(fn), cls.attr("__qualname__").cast<std::string>(),
                    cls.attr("__module__").cast<std::string>());
}

py::object make_property(const std::string& name, const std::string& qualname, const std::string& module, Impl get,
                         Impl set) {
    Fn getter = owned_by(Fn(name).arg("self"), qualname, module);
    if (!set) return hlv::property(std::move(getter), std::move(get));
    Fn setter = owned_by(Fn(name).arg("self").arg("value"), qualname, module);
    return hlv::property(std::move(getter), std::move(get), std::make_pair(std::move(setter), std::move(set)));
}

}  // namespace

// Members are initialised in the order the class declares them, so `name_` copies `name` before
// `qualname_` may move from it; declaring `qualname_` first would break this.
ClassBuilder::ClassBuilder(py::module_ module, std::string name, py::tuple bases, std::string qualprefix)
    : module_(std::move(module)),
      name_(name),
      qualname_(qualprefix.empty() ? std::move(name) : qualprefix + "." + name),
      bases_(std::move(bases)) {
    ns_["__module__"] = module_.attr("__name__");
    ns_["__qualname__"] = py::str(qualname_);
}

Fn ClassBuilder::named(Fn fn) const { return owned_by(std::move(fn), qualname_, module_.attr("__name__").cast<std::string>()); }

ClassBuilder& ClassBuilder::method(Fn fn, Impl impl) {
    // Kept apart because an assignment evaluates its right side first: `fn` is already moved from
    // when the key is made. A later entry of the same name replaces the earlier one.
    const std::string name = fn.name();
    ns_[py::str(name)] = make_function(named(std::move(fn)), std::move(impl));
    return *this;
}

ClassBuilder& ClassBuilder::static_method(Fn fn, Impl impl) {
    const std::string name = fn.name();
    ns_[py::str(name)] = hlv::static_method(named(std::move(fn)), std::move(impl));
    return *this;
}

ClassBuilder& ClassBuilder::class_method(Fn fn, Impl impl) {
    const std::string name = fn.name();
    ns_[py::str(name)] = hlv::class_method(named(std::move(fn)), std::move(impl));
    return *this;
}

ClassBuilder& ClassBuilder::property(const std::string& name, Impl get, Impl set) {
    ns_[py::str(name)] = make_property(name, qualname_, module_.attr("__name__").cast<std::string>(), std::move(get),
                                       std::move(set));
    return *this;
}

ClassBuilder& ClassBuilder::attr(const std::string& name, py::object value) {
    ns_[py::str(name)] = std::move(value);
    return *this;
}

ClassBuilder& ClassBuilder::doc(const std::string& text) { return attr("__doc__", py::str(text)); }

py::object ClassBuilder::build() {
    py::object type = py::module_::import("builtins").attr("type");
    py::object cls = type(py::str(name_), bases_, ns_);
    // Only a class without a `qualprefix` becomes a global of the module; a nested one is just
    // returned, for the caller to place.
    if (qualname_ == name_) module_.attr(name_.c_str()) = cls;
    return cls;
}

void add_method(py::handle cls, Fn fn, Impl impl) {
    const std::string name = fn.name();
    py::setattr(cls, name.c_str(), make_function(owned_by(std::move(fn), cls), std::move(impl)));
}

void add_static_method(py::handle cls, Fn fn, Impl impl) {
    const std::string name = fn.name();
    py::setattr(cls, name.c_str(), hlv::static_method(owned_by(std::move(fn), cls), std::move(impl)));
}

void add_class_method(py::handle cls, Fn fn, Impl impl) {
    const std::string name = fn.name();
    py::setattr(cls, name.c_str(), hlv::class_method(owned_by(std::move(fn), cls), std::move(impl)));
}

// Set on the live class, so instances made earlier see the property too.
void add_property(py::handle cls, const std::string& name, Impl get, Impl set) {
    py::setattr(cls, name.c_str(),
                make_property(name, cls.attr("__qualname__").cast<std::string>(),
                              cls.attr("__module__").cast<std::string>(), std::move(get), std::move(set)));
}

}  // namespace hlv
