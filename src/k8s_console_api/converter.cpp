/*
 * Holds the small helpers that the conversions share for reading console records, and assembles
 * K8sResponseConverter. Each group of conversions adds its methods to one builder, and the class
 * exists once build has run at the end.
 */
#include "k8s_console_api/converter.hpp"

#include "common/pyutil.hpp"
#include "k8s_console_api/converter_parts.hpp"

namespace hlv::k8s_console_api {

bool has_key(py::handle record, py::handle key) {
    int found = PySequence_Contains(record.ptr(), key.ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

py::object optional_value(py::handle record, const char* key, py::object fallback) {
    // The fallback covers only a missing key; a key that is present with none gives none.
    return has_key(record, key) ? py::object(record[key]) : fallback;
}

// Compares text, ignoring case: True and "TRUE" count as set, while 1 and "1" do not.
bool flag(py::handle value) { return py::str(value).attr("lower")().equal(py::str("true")); }

bool truthy(py::handle value) {
    int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result == 1;
}

py::object cloud_model(const char* name) { return import_attr("halvoracore.cloud_model", name); }

py::object console_records(const char* name) { return import_attr("halvoracore.console_records", name); }

pybind11::object add_converter(pybind11::module_& m) {
    ClassBuilder cls(m, "K8sResponseConverter");
    // One core logger for every converter, shared with the console client.
    cls.attr("logger", get_logger("CORE"));
    add_worker_conversions(cls);
    add_connection_conversions(cls, m.attr("__name__").cast<std::string>());
    add_failure_conversions(cls);
    add_hosting_conversions(cls);
    add_service_conversions(cls);
    return cls.build();
}

}  // namespace hlv::k8s_console_api
