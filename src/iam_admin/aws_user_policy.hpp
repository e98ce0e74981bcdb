// The IAM policy of the platform's ordinary users.  Full IAM access would let
// any user make themselves administrator, so the user group gets a policy of
// the platform's own instead: the role and instance-profile actions on the
// user's own EC2 role only, and the reads that the user manager makes for
// its caller.
#pragma once
#include "common/callable.hpp"

namespace hlv::iam_admin {

// The ARN of the account's policy, created when the account has none yet.
py::object user_iam_policy_arn(py::handle self);

}  // namespace hlv::iam_admin
