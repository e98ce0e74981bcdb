/*
 * Does by hand what a Python class statement does: it picks the metaclass, asks it for a
 * namespace, stores the operations there in declaration order and calls the metaclass to create
 * the class. Every operation is paired with a body moved out of the shared registry under its key.
 * Bodies still in the registry after all declarations have no operation, and check_all_taken
 * reports them.
 */
#include "cloud_model/declare.hpp"

#include "common/errors.hpp"

namespace hlv::cloud_model {

namespace {

py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }

// The metaclass a class statement would pick: the most derived one of the bases.
py::object metaclass_of(const py::tuple& bases) {
    // Starts at `type` and moves on only to a more derived metaclass. For (str, Enum), str leaves
    // `type` in place and Enum then replaces it with its own metaclass. With no bases the result
    // is `type`.
    py::object meta = builtin("type");
    for (py::handle base : bases) {
        py::object candidate = py::type::of(base);
        if (PyObject_IsSubclass(candidate.ptr(), meta.ptr()) == 1) meta = candidate;
    }
    return meta;
}

}  // namespace

hlv::Impl take_body(Bodies& bodies, const std::string& key) {
    // Extracting removes the entry, so a second request for the same key gets the fallback below.
    auto node = bodies.extract(key);
    if (!node.empty()) return std::move(node.mapped());
    // The key is captured by value because the function outlives this call. The error is raised
    // when the operation is called, not when it is declared.
    return [key](Args&) -> py::object { hlv::raise(PyExc_NotImplementedError, key + " is not implemented yet"); };
}

void check_all_taken(const Bodies& bodies) {
    // Meaningful only after every declaration has run; earlier, it would list bodies whose classes
    // are still to come.
    if (bodies.empty()) return;
    py::list names;
    for (const auto& entry : bodies) names.append(py::str(entry.first));
    // Sorting keeps the message independent of the registry's iteration order.
    names.attr("sort")();
    const std::string listed = py::str(", ").attr("join")(names).cast<std::string>();
    hlv::raise(PyExc_SystemError, "bodies registered for operations that are not declared: " + listed);
}

// `bases` is copied and not moved, because metaclass_of reads it in the same argument list and the
// evaluation order is unspecified.
ClassDecl::ClassDecl(py::module_ m, Bodies& bodies, std::string name, py::tuple bases)
    : ClassDecl(std::move(m), bodies, std::move(name), bases, metaclass_of(bases)) {}

ClassDecl::ClassDecl(py::module_ m, Bodies& bodies, std::string name, py::tuple bases, py::object meta)
    : module_(std::move(m)), bodies_(bodies), name_(std::move(name)), bases_(std::move(bases)), meta_(std::move(meta)) {
    // A plain class gets a dict, an enumeration gets the special mapping that records its members.
    // `__module__` must be set explicitly, or Python would derive it from whichever frame is
    // running.
    ns_ = meta_.attr("__prepare__")(name_, bases_);
    ns_[py::str("__module__")] = py::str(module_name);
    ns_[py::str("__qualname__")] = py::str(name_);
}

ClassDecl ClassDecl::text_enum(py::module_ m, Bodies& bodies, std::string name) {
    py::tuple bases = py::make_tuple(builtin("str"), m.attr("Enum"));
    return ClassDecl(std::move(m), bodies, std::move(name), bases);
}

ClassDecl& ClassDecl::annotations(std::initializer_list<std::pair<const char*, const char*>> entries) {
    py::dict map;
    for (const auto& [name, text] : entries) map[py::str(name)] = py::str(text);
    // A second call replaces the earlier annotations and does not merge with them.
    store("__annotations__", map);
    return *this;
}

ClassDecl& ClassDecl::attr(const char* name, py::object value) {
    store(name, std::move(value));
    return *this;
}

ClassDecl& ClassDecl::doc(const char* text) { return attr("__doc__", py::str(text)); }

py::object ClassDecl::function(Fn fn, const std::string& key) {
    const std::string name = fn.name();
    fn.qualname(name_ + "." + name).module(module_name);
    return hlv::make_function(std::move(fn), take_body(bodies_, key));
}

void ClassDecl::store(const std::string& name, py::object value) { ns_[py::str(name)] = std::move(value); }

ClassDecl& ClassDecl::method(Fn fn) {
    // The name is copied out first because `fn` is moved away below; the other declaring methods
    // do the same.
    const std::string name = fn.name();
    store(name, function(std::move(fn), name_ + "." + name));
    return *this;
}

ClassDecl& ClassDecl::static_method(Fn fn) {
    const std::string name = fn.name();
    store(name, builtin("staticmethod")(function(std::move(fn), name_ + "." + name)));
    return *this;
}

ClassDecl& ClassDecl::class_method(Fn fn) {
    const std::string name = fn.name();
    store(name, builtin("classmethod")(function(std::move(fn), name_ + "." + name)));
    return *this;
}

ClassDecl& ClassDecl::property(Fn getter) {
    const std::string name = getter.name();
    store(name, builtin("property")(function(std::move(getter), name_ + "." + name)));
    return *this;
}

ClassDecl& ClassDecl::setter(Fn fn) {
    const std::string name = fn.name();
    // Fails with a KeyError if the getter was not declared before. Python's `setter` returns a new
    // property that keeps the getter, and storing it replaces the old one.
    py::object prop = ns_[py::str(name)];
    store(name, prop.attr("setter")(function(std::move(fn), name_ + "." + name + ".setter")));
    return *this;
}

py::object ClassDecl::abstract(Fn fn) {
    const std::string name = fn.name();
    return module_.attr("abstractmethod")(function(std::move(fn), name_ + "." + name));
}

ClassDecl& ClassDecl::abstract_method(Fn fn) {
    const std::string name = fn.name();
    store(name, abstract(std::move(fn)));
    return *this;
}

ClassDecl& ClassDecl::abstract_property(Fn getter) {
    const std::string name = getter.name();
    // The abstract mark goes on the getter and property wraps it, since a property reports itself
    // abstract when its getter is.
    store(name, builtin("property")(abstract(std::move(getter))));
    return *this;
}

py::object ClassDecl::build() {
    // Python copies the namespace into the class, so anything added to this ClassDecl afterwards
    // has no effect on it.
    py::object cls = meta_(py::str(name_), bases_, ns_);
    // Later declarations find the class through this binding when they use it as a base or call
    // it.
    module_.attr(name_.c_str()) = cls;
    return cls;
}

}  // namespace hlv::cloud_model
