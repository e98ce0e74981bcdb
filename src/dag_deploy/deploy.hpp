// WorkflowDeployMgr and the factory that builds it.
#pragma once
#include "common/pch.hpp"

namespace hlv::dag_deploy {

namespace py = pybind11;

// Returns the class WorkflowDeployMgr.
py::object bind_deploy_mgr(py::module_ m);
void bind_deploy_factory(py::module_ m, py::handle mgr_class);

}  // namespace hlv::dag_deploy
