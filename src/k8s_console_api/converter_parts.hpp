// The building blocks of K8sResponseConverter: each converter_*.cpp adds one family
// of operations to the class, and the reading rules for console JSON records
// that they share live here.
#pragma once
#include <string>

#include "common/pyclass.hpp"

namespace hlv::k8s_console_api {

namespace py = pybind11;

// `key in record`, as the interpreter tests membership (a text body tests
// for a substring, a number raises TypeError).
bool has_key(py::handle record, py::handle key);
inline bool has_key(py::handle record, const char* key) { return has_key(record, py::str(key)); }
// `record[key] if key in record else fallback`.
py::object optional_value(py::handle record, const char* key, py::object fallback);
// str(value).lower() == "true": JSON true and "true" in any letter case.
bool flag(py::handle value);
bool truthy(py::handle value);

// A class or object of another unit, looked up when the call runs.
py::object cloud_model(const char* name);
py::object console_records(const char* name);

// Worker pods, worker sizes and worker images.
void add_worker_conversions(ClassBuilder& c);
// Saved connections; `module_name` names the unit whose class the static
// conversion calls its sibling on.
void add_connection_conversions(ClassBuilder& c, const std::string& module_name);
// Failed answers into error results.
void add_failure_conversions(ClassBuilder& c);
// Model and app prefixes, models, apps, versions and deployments.
void add_hosting_conversions(ClassBuilder& c);
// Add-on services.
void add_service_conversions(ClassBuilder& c);

}  // namespace hlv::k8s_console_api
