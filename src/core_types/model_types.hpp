// Model types and the algorithms offered for each.
#pragma once
#include "common/callable.hpp"

namespace hlv::core_types {

extern const std::vector<std::string> kModelTypes;

py::object model_type_eq(py::handle self, py::handle other);
py::object model_type_hash(py::handle self);
py::object model_type_from_str(py::handle cls, py::handle str_val);

// ModelAlgorithm.__init__(self, short_name, long_name)
py::object model_algorithm_init(Args& a);
py::object model_algorithm_find(py::handle short_name, py::handle model_type);

}  // namespace hlv::core_types
