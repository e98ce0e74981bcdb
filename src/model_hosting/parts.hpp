// The classes of halvoracore.model_hosting, each added by its own file.
#pragma once
#include "common/pch.hpp"

namespace hlv::model_hosting {

namespace py = pybind11;

inline constexpr const char* module_name = "halvoracore.model_hosting";

// ModelHostUrlInfo and ModelHostUrlResolver.
void add_url_resolver(py::module_& m);
// ModelHostClient: upload, metadata read and header metadata.
void add_client(py::module_& m);

}  // namespace hlv::model_hosting
