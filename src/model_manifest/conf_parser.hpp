// ModelConfParser: the section "model" of a model description file.
#pragma once
#include "common/pch.hpp"

namespace hlv::model_manifest {

namespace py = pybind11;

void bind_conf_parser(py::module_ m);

}  // namespace hlv::model_manifest
