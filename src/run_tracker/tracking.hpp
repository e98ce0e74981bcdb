// Experiment tracking set-up: the manager and the notebook namespace.
#pragma once
#include "common/pch.hpp"

namespace hlv::run_tracker {

namespace py = pybind11;

// Returns the class MLFlowTrackingServerMgr.
py::object bind_tracking_mgr(py::module_ m);
void bind_experiments(py::module_ m, py::handle mgr_class);

// The text form of any value, as str() gives it.
inline std::string text(py::handle value) { return py::str(value).cast<std::string>(); }
inline bool truthy(py::handle value) { return PyObject_IsTrue(value.ptr()) == 1; }

// An attribute of an MLflow module, loaded with MLflow's telemetry off unless
// the user has set its switch.
inline py::object mlflow_attr(const char* module, const char* name) {
    py::module_::import("os").attr("environ").attr("setdefault")("MLFLOW_DISABLE_TELEMETRY", "true");
    return py::module_::import(module).attr(name);
}

// Creates the local store's folders, points MLflow at it and makes sure
// the experiment exists; see local_store.cpp.
void use_local_store();
py::object ensure_experiment(py::handle logger, py::handle experiment_name, py::handle username, bool remote);

}  // namespace hlv::run_tracker
