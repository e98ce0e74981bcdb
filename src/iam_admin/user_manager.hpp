// UserManager: the platform's users, their access keys, the caller's identity,
// the organisation configuration's address and the caller's EC2 instance
// profile, each call through a fresh identity manager of the given region.
#pragma once
#include "common/callable.hpp"

namespace hlv::iam_admin {

py::object user_manager_init(Args& a);                 // (self)
py::object get_iam_manager(Args& a);                   // (self, region, auth)
py::object create_hlv_user(Args& a);                   // (self, region, auth, username, email, is_hlv_admin)
py::object create_user_auth(Args& a);                  // (self, region, auth, user_name)
py::object manager_who_am_i(Args& a);                  // (self, region, auth)
py::object get_user_org_config_resource_uri(Args& a);  // (self, region, auth)
py::object get_my_instance_profile(Args& a);           // (self, region, auth)

}  // namespace hlv::iam_admin
