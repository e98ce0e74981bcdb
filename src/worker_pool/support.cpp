#include "worker_pool/worker.hpp"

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

Fn method(const char* name) { return std::move(Fn(name).arg("self")); }

void typed_property(ClassBuilder& c, const char* name, const char* hint, Impl get) {
    Fn fn = Fn(name).arg("self").returns(hint).qualname(c.qualname() + "." + name).module(module_name);
    c.namespace_dict()[name] = py::module_::import("builtins").attr("property")(make_function(std::move(fn), std::move(get)));
}

void log(py::handle self, const char* level, const std::string& line) { self.attr("logger").attr(level)(line); }

py::object csv_row(const py::list& values) {
    py::list texts;
    for (py::handle value : values) texts.append(py::str(value));
    return py::str(",").attr("join")(texts).attr("replace")("\n", " ").attr("replace")("\r", " ");
}

py::object per_column(py::handle self, const char* header, const char* class_name) {
    py::object row = py::str(self);
    py::list names = py::str(header).attr("split")(",");
    py::list values = row.attr("split")(",");
    if (py::len(names) != py::len(values)) {
        log(self, "warning", std::string("Header items do not match string items for ") + class_name +
                                 ". Will return a simpler representation.");
        return row;
    }
    py::list lines;
    for (std::size_t i = 0; i < py::len(names); ++i) lines.append(py::str(names[i]) + py::str(": ") + py::str(values[i]));
    return py::str("\n").attr("join")(lines);
}

void refuse_if_terminating(py::handle self) {
    if (truthy(self.attr("terminating"))) raise(PyExc_ConnectionError, terminated_text);
}

py::object node_of(py::handle self) { return self.attr("_node"); }

}  // namespace hlv::worker_pool
