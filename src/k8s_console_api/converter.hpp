// K8sResponseConverter: console records into domain objects, failed HTTP
// responses into OPResult values.  converter*.cpp build the class; the
// console client's module binds it as a module global before its own classes.
#pragma once
#include "common/pyclass.hpp"

namespace hlv::k8s_console_api {

// Creates K8sResponseConverter in `m` (bound as a module global) and returns it.
pybind11::object add_converter(pybind11::module_& m);  // converter.cpp

}  // namespace hlv::k8s_console_api
