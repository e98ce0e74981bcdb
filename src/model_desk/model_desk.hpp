// model_desk: the notebook namespace `models`: deployment through the current
// region, session tokens, model configurations and MLflow signatures.
#pragma once
#include "common/pch.hpp"

namespace hlv::model_desk {

namespace py = pybind11;

py::object mlflow_data_type(py::handle df, py::handle col_name);
py::object model_signature(py::handle df, py::handle target);
py::object model_signature_json(py::handle df, py::handle target);
py::object create_model_config(const py::object* fields);

}  // namespace hlv::model_desk
