/*
 * Small helpers that bridge C++ code and Python objects: truth tests, text conversion, look-ups in
 * the `halvoracore` package, age checks, and the building of methods and properties. Python errors
 * travel through them as C++ exceptions. `older_than` gets its clock from `now`, while
 * `msg_and_details` and `msgs` format result objects through `text`.
 */
#include "region_hub/region.hpp"

namespace hlv::region_hub {

bool truthy(py::handle value) {
    int on = PyObject_IsTrue(value.ptr());
    if (on < 0) throw py::error_already_set();
    return on == 1;
}

std::string text(py::handle value) { return py::str(value).cast<std::string>(); }

py::object package_attr(const char* module, const char* name) {
    return import_attr((std::string("halvoracore.") + module).c_str(), name);
}

py::object core_def(const char* name) { return package_attr("core_types", "CoreDef").attr(name); }

py::object op_result_class() { return package_attr("core_types", "OPResult"); }

py::object now() { return import_attr("datetime", "datetime").attr("now")(); }

// The limit is strict: with a limit of 30 seconds, an age of exactly 30 is not yet older. `now`
// gives a time without zone, so the stamp must have none either, or the subtraction raises.
bool older_than(py::handle stamp, py::handle seconds) {
    // No stamp yet counts as too old, whatever the limit.
    if (stamp.is_none()) return true;
    py::object age = (now() - py::reinterpret_borrow<py::object>(stamp)).attr("total_seconds")();
    return age > py::reinterpret_borrow<py::object>(seconds);
}

py::object new_hlv_list() { return package_attr("util", "HlvList")(); }

py::object handed_out(py::handle cached) {
    py::object copy = import_attr("copy", "copy")(cached);
    // The mark goes on the copy, so the cached object keeps its own state.
    copy.attr("read_only") = py::bool_(true);
    return copy;
}

std::string msg_and_details(py::handle result) {
    return text(result.attr("msg")) + " " + text(result.attr("details"));
}

std::string msgs(py::handle result) { return text(result.attr("msgs")); }

void typed_property(ClassBuilder& c, const char* name, const char* hint, Impl get) {
    Fn fn = Fn(name).arg("self");
    // An empty hint leaves the getter without a declared return type; a null one is not allowed.
    if (*hint) fn.returns(hint);
    fn.qualname(c.qualname() + "." + name).module(module_name);
    py::object getter = make_function(std::move(fn), std::move(get));
    c.namespace_dict()[name] = py::module_::import("builtins").attr("property")(getter);
}

Fn method(const char* name) { return std::move(Fn(name).arg("self")); }

}  // namespace hlv::region_hub
