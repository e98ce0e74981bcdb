// Field-by-field loading of saved documents that tolerates unknown fields.
#pragma once
#include "common/callable.hpp"

namespace hlv::core_types {

// ERROR / WARNING on the core logger, or the message on stderr when the
// logging module cannot be reached.
void report_error(py::handle msg, py::handle exc_info);
void report_warning(py::handle msg, py::handle exc_info);

// deserialize(new_instance, serialized_dict, property_name, child_class,
//             is_list, enum_class, is_date, *args, **kwargs); never raises.
py::object deserialize(Args& a);

}  // namespace hlv::core_types
