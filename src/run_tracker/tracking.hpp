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

// Creates the local store's folders, points MLflow at it and makes sure
// the experiment exists; see local_store.cpp.
void use_local_store();
py::object ensure_experiment(py::handle logger, py::handle experiment_name, py::handle username, bool remote);

}  // namespace hlv::run_tracker
