// The operation result record: status, texts, error code, JSON form.
#pragma once
#include "common/callable.hpp"

namespace hlv::core_types {

// __init__(self, unknown, success, warning, error, still_working, status, msg,
//          details, exc_info, exc_msg_in_details_only, error_code, process_uuid, user_error)
py::object op_result_init(Args& a);

py::object op_result_to_json(py::handle self);
py::object op_result_from_json(py::handle json_str);
py::object op_result_msgs(py::handle self);
py::object op_result_is_unauthorized(py::handle self);
py::object op_result_str(py::handle self);

}  // namespace hlv::core_types
