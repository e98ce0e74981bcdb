// ApiErrorConverter: a refused answer of the model host or the app host as a
// message, details and an error OPResult.  Both hosts send their errors in
// the same JSON shape and both clients convert them the same way, so this
// one class is compiled into model_hosting and app_hosting alike.
#pragma once
#include "common/pch.hpp"

namespace hlv::hosting {

namespace py = pybind11;

// Binds `ApiErrorConverter` as a global of `m`.
void add_api_error_converter(py::module_& m);

}  // namespace hlv::hosting
