// The classes of halvoracore.app_hosting, each added by its own file.
#pragma once
#include "common/pch.hpp"

namespace hlv::app_hosting {

namespace py = pybind11;

inline constexpr const char* module_name = "halvoracore.app_hosting";

// AppHostUrlInfo and AppHostUrlResolver.
void add_url_resolver(py::module_& m);
// AppHostClient: the readiness wait, upload and configuration read.
void add_client(py::module_& m);

}  // namespace hlv::app_hosting
