/*
 * Small helpers shared by the operations of the handle, turning common Python idioms into single
 * calls. Package names are looked up when a helper runs and not cached, so a replaced module
 * attribute is seen by the next call. The worksheet is reached through the manager, so a handle
 * without a manager already fails there. A Python error travels as py::error_already_set.
 */
#include "process_api/process.hpp"

namespace hlv::process_api {

bool truthy(py::handle value) {
    // PyObject_IsTrue gives -1 when the object's own truth test raises; taking that for true would
    // leave a Python error pending.
    int on = PyObject_IsTrue(value.ptr());
    if (on < 0) throw py::error_already_set();
    return on == 1;
}

py::str text(py::handle value) { return py::str(value); }

py::object package_attr(const char* module, const char* name) {
    return import_attr((std::string("halvoracore.") + module).c_str(), name);
}

py::object node_api() { return package_attr("node_api", "node_api_glbl"); }

py::object wire(const char* name) { return package_attr("wire_messages", name); }

py::object core_def(const char* name) { return package_attr("core_types", "CoreDef").attr(name); }

py::object param_key(const char* name) { return package_attr("steps", "StepParam").attr(name); }

py::object make_step(const char* type, const py::dict& params) {
    return package_attr("steps", "Step")(package_attr("steps", "StepType").attr(type), params);
}

py::object manager(py::handle self) {
    py::object mgr = self.attr("sheetmgr");
    check(!mgr.is_none(), "");
    return mgr;
}

py::object worksheet(py::handle self) {
    py::object doc = manager(self).attr("sheetdoc");
    check(!doc.is_none(), "");
    return doc;
}

py::str base64_text(py::handle value) {
    // For "é" the bytes are C3 A9 and the result is "w6k=".
    py::object bytes = value.attr("encode")("utf-8");
    return py::str(import_attr("base64", "b64encode")(bytes).attr("decode")("ascii"));
}

py::object json_value(py::handle value) {
    if (PyUnicode_Check(value.ptr())) return package_attr("util", "JsonLoader").attr("load_json")(value);
    return py::reinterpret_borrow<py::object>(value);
}

bool is_dict(py::handle value) { return PyDict_Check(value.ptr()); }

void log(py::handle self, const char* level, py::handle line) { self.attr("logger").attr(level)(line); }

void raise_text(py::handle type, py::handle message) {
    PyErr_SetObject(type.ptr(), message.ptr());
    throw py::error_already_set();
}

py::dict kw(std::initializer_list<std::pair<const char*, py::object>> items) {
    py::dict out;
    // A None value is still passed as an explicit keyword, and a repeated name keeps its last
    // value.
    for (const auto& [name, value] : items) out[name] = value;
    return out;
}

}  // namespace hlv::process_api
