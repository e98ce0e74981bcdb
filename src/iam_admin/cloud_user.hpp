// CloudUser, the record of one cloud identity, and the base constructor of
// the abstract identity manager IAMManager.
#pragma once
#include "common/callable.hpp"

namespace hlv::iam_admin {

py::object cloud_user_init(Args& a);  // (self, username, account_id)
py::object cloud_user_str(Args& a);   // (self)

py::object iam_manager_init(Args& a);  // (self, region, auth)

}  // namespace hlv::iam_admin
