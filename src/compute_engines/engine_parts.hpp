// The parts of the data engines module, each adding its operations to a
// class being built in module.cpp.
#pragma once
#include "common/pyclass.hpp"

namespace hlv::compute_engines {

namespace py = pybind11;

inline constexpr const char* module_name = "halvoracore.compute_engines";

// A global of this module, looked up at call time so that tests and callers
// can replace it (run_context_glbl, CoreDef, the helper classes ...).
inline py::object glb(const char* name) { return py::module_::import(module_name).attr(name); }

// Python truth of a value (`bool(value)`).
inline bool truthy(py::handle value) {
    const int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

// `cls.logger.<level>(text)`.
void log_to(py::handle cls, const char* level, const std::string& text);
// The same with the exception being handled attached (exc_info=True).
void log_exc_to(py::handle cls, const char* level, const std::string& text);

// `get_or_create_session(conn_conf=None, extra_conf_dict=None,
// user_conf_dict=None, executing_in_user_session=True)`, the call shape
// every session helper shares; EngineHelper's takes `eng_conf` first.
Fn session_call(const char* returns, bool takes_eng_conf = false);

void add_spark_session(ClassBuilder& c);
void add_spark_resources(ClassBuilder& c);
void add_spark_upkeep(ClassBuilder& c);
void add_dask_session(ClassBuilder& c);
void add_rapids_dask_session(ClassBuilder& c);
void add_engine_helper(ClassBuilder& c);
void add_engines_namespace(ClassBuilder& c);
void add_dataframe_util(ClassBuilder& c);

py::object all_engine_types();

}  // namespace hlv::compute_engines
