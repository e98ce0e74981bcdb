// halvoracore.region_hub: a logged-in region and the `regions` entry.
#pragma once
#include "common/callable.hpp"
#include "common/errors.hpp"
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"

namespace hlv::region_hub {

namespace py = pybind11;

inline constexpr const char* module_name = "halvoracore.region_hub";

// Python truth of a value; an error of __bool__ propagates.
bool truthy(py::handle value);
std::string text(py::handle value);
// A member of the package: `CoreDef` of core_types, `Region` of this module ...
py::object package_attr(const char* module, const char* name);
py::object core_def(const char* name);
py::object op_result_class();

// The local clock, looked up at each call so a fake clock reaches it.
py::object now();
// Age of a stamp in seconds; a None stamp counts as never loaded.
bool older_than(py::handle stamp, py::handle seconds);
py::object new_hlv_list();
// A shallow copy of a cached list, marked read-only for the caller.
py::object handed_out(py::handle cached);

// `msg + " " + details`, each in its text form.
std::string msg_and_details(py::handle result);
std::string msgs(py::handle result);

// A property whose getter carries a return annotation.
void typed_property(ClassBuilder& c, const char* name, const char* hint, Impl get);
Fn method(const char* name);

// Parts of `Region`, in definition order.
void add_identity(ClassBuilder& c);
void add_lists(ClassBuilder& c);
void add_workers(ClassBuilder& c);
void add_lookup(ClassBuilder& c);
void add_deploy(ClassBuilder& c);
void add_tokens(ClassBuilder& c);
void add_logout(ClassBuilder& c);

void bind_regions(py::module_& m);

}  // namespace hlv::region_hub
