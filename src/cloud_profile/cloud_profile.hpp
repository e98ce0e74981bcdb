// Saved cloud accounts: the CloudConf record and the CloudConfManager over
// the accounts kept in "core.conf".  Every operation takes its object as `self`.
#pragma once
#include "common/pch.hpp"

namespace hlv::cloud_profile {

namespace py = pybind11;

// The constructor's parameters, in their order; every one defaults to None
// but `cloud`, which defaults to "AWS".
inline constexpr const char* kFields[] = {"cloud",     "profile",           "account_id",
                                          "user_name", "access_key",        "secret_key",
                                          "cloud_region_name", "instance_profile_name", "mfa_device"};

void init_conf(py::handle self, const py::object* fields);
py::object is_ready(py::handle self);
void set_cloud_region(py::handle self);
py::dict to_conf_dict(py::handle self);
py::object from_conf_dict(py::handle config_dict);
py::tuple identity(py::handle self);
py::object unique_id(py::handle self);
bool equals(py::handle self, py::handle other);

void init_manager(py::handle self);
void startup(py::handle self);
void startup_with(py::handle self, py::handle cloud_profile);
py::object from_profile(py::handle self, py::handle profile);
py::object default_cloud_profile(py::handle self);
py::object cloud_profile_of(py::handle self, py::handle region);
py::list cloud_config_list(py::handle self);
void set_cloud_config_list(py::handle self, py::handle cloud_profile_list, py::handle default_index);
bool delete_cloud_config(py::handle self, py::handle cloud_profile);

}  // namespace hlv::cloud_profile
