// AWSIAMManager's group operations and the look-ups of a group policy's resource.
#pragma once
#include "common/callable.hpp"

namespace hlv::iam_admin {

py::object create_group(Args& a);                    // (self, group_name)
py::object has_group(Args& a);                       // (self, group_name)
py::object get_group_policy_resource_arn(Args& a);   // (self, group_name, policy_name)
py::object get_group_policy_resource_uri(Args& a);   // (self, group_name, policy_arn)
py::object attach_group_policy(Args& a);             // (self, group_name, policy_arn)

}  // namespace hlv::iam_admin
