// The prediction step: blocks of CSV rows posted to a model's HTTP API,
// the predictions joined back to the frame.
#pragma once
#include "common/pch.hpp"

namespace hlv::tableops {

namespace py = pybind11;

py::object step_predict_with_api(py::handle df, py::handle step);

}  // namespace hlv::tableops
