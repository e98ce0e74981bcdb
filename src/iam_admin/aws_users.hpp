// AWSIAMManager's users: creation with the platform's tags, look-up, group
// membership, access keys, the default policy lists and the user-record parser.
#pragma once
#include "common/callable.hpp"

namespace hlv::iam_admin {

py::object create_user(Args& a);          // (self, user_name, email)
py::object get_user(Args& a);             // (self, user_name)
py::object add_user_to_group(Args& a);    // (self, user_name, group_name)
py::object get_groups_for_user(Args& a);  // (self, user_name)
py::object create_auth(Args& a);          // (self, user_name)

py::object default_admin_policies(Args& a);             // (self)
py::object default_user_policies(Args& a);              // (self)
py::object default_instance_profile_policies(Args& a);  // (self)

py::object user_from_aws_user_dict(Args& a);  // (user_dict)

// [{"Key": "Name", "Value": "halvora"}]: the tag of everything the platform creates.
py::list platform_tags();

// Whether `e` is the IAM client's error for an unknown user or instance profile.
bool is_no_such_entity(py::handle self, py::error_already_set& e);

}  // namespace hlv::iam_admin
