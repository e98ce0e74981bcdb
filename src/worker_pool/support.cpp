/*
 * Gives the worker and its list views their common tools: conversions that pass Python errors on,
 * lookups in the halvoracore package, property creation, list rows and the guard against a
 * terminating worker. The helpers reach self through Python attribute access, so properties are
 * evaluated at the call.
 */
#include "worker_pool/worker.hpp"

#include "common/list_view.hpp"

namespace hlv::worker_pool {

bool truthy(py::handle value) {
    int on = PyObject_IsTrue(value.ptr());
    if (on < 0) throw py::error_already_set();
    return on == 1;
}

std::string text(py::handle value) { return py::str(value).cast<std::string>(); }

py::object package_attr(const char* module, const char* name) {
    return import_attr((std::string("halvoracore.") + module).c_str(), name);
}

py::object node_api() { return package_attr("node_api", "node_api_glbl"); }

// Puts self at index 0, so the arguments a caller declares start at a[1].
Fn method(const char* name) { return std::move(Fn(name).arg("self")); }

void typed_property(ClassBuilder& c, const char* name, const char* hint, Impl get) {
    Fn fn = Fn(name).arg("self").returns(hint).qualname(c.qualname() + "." + name).module(module_name);
    // Only a getter is handed to property, so assigning to the attribute on an instance raises
    // AttributeError.
    c.namespace_dict()[name] = py::module_::import("builtins").attr("property")(make_function(std::move(fn), std::move(get)));
}

void log(py::handle self, const char* level, const std::string& line) { self.attr("logger").attr(level)(line); }

py::object list_view(py::handle self, const char* header, const char* class_name) {
    std::string mismatch = std::string("Header items do not match string items for ") + class_name +
                           ". Will return a simpler representation.";
    return column_lines(py::str(header), py::str(self), self.attr("logger"), mismatch.c_str());
}

py::object attribute_row(py::handle self, std::initializer_list<const char*> names, std::size_t free_text_at) {
    std::vector<py::object> values;
    for (const char* name : names) values.push_back(self.attr(name));
    return csv_row(values, free_text_at);
}

void refuse_if_terminating(py::handle self) {
    // The worker's terminating property itself fails with "No Node" while no node is attached, so
    // callers that pass this guard also have a node.
    if (truthy(self.attr("terminating"))) raise(PyExc_ConnectionError, terminated_text);
}

py::object node_of(py::handle self) { return self.attr("_node"); }

}  // namespace hlv::worker_pool
