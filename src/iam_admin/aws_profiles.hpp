// AWSIAMManager's per-user EC2 roles and the instance profiles of the same name.
#pragma once
#include "common/callable.hpp"

namespace hlv::iam_admin {

py::object instance_profile_exists(Args& a);            // (self, name)
py::object create_instance_profile(Args& a);            // (self, name, policy_arn_list)
py::object attach_policy_to_instance_profile(Args& a);  // (self, name, policy_arn_list)
py::object create_role(Args& a);                        // (self, name)
py::object create_bare_instance_profile(Args& a);       // (self, name)
py::object add_role_to_instance_profile(Args& a);       // (self, role_name, instance_profile_name)
py::object attach_role_policy(Args& a);                 // (self, role_name, policy_arn)

}  // namespace hlv::iam_admin
