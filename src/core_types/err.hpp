// Exception texts and error output (Err), and the documentation links.
#pragma once
#include "common/pch.hpp"

namespace hlv::core_types {

namespace py = pybind11;

py::object get_err_traceback();
py::object get_ex_details(py::handle ex);
void print_error(py::handle m, py::handle e);
void print_warning(py::handle m);

// HLVDocsPageUrl's constants as (name, value), in definition order.
std::vector<std::pair<std::string, py::object>> docs_page_urls();

}  // namespace hlv::core_types
