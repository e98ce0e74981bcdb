// Small records and namespaces: Python type names, formula function
// records, data file types and storage resource addresses.
#pragma once
#include "common/callable.hpp"

namespace hlv::core_types {

py::object python_to_hlv_type(py::handle python_type);

// HLVFunction.__init__(self, function_def)
py::object hlv_function_init(Args& a);

py::object file_type_from_path(py::handle path);

// ResourceAddress.__init__(self, cloud, bucket, key)
py::object resource_address_init(Args& a);
py::object resource_address_str(py::handle self);

}  // namespace hlv::core_types
