// A step's connection and model configuration, given inline or as a file.
#pragma once
#include "common/pch.hpp"

namespace hlv::steps {

namespace py = pybind11;

// `Step.get_conn_conf`: a ConnConf for LOAD, SAVE and JOIN steps, else None.
py::object get_conn_conf(py::handle step);

// `Step.get_model_conf`: a ModelConfig for NODE_MODEL_BUILD steps, else None.
py::object get_model_conf(py::handle step);

}  // namespace hlv::steps
