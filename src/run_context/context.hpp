// The facts of `CoreContext`: those taken once at construction, and the
// properties that read the environment again at every access.
#pragma once
#include "common/callable.hpp"

namespace hlv::run_context {

// Construction.
bool is_k8s();
bool is_container();
bool is_stateless();
py::list k8s_hosts();
py::object refresh_token();

// Properties; `self` is the context, whose other members they read.
py::object url_prefix(py::handle self);
bool is_local_k8s(py::handle self);
bool is_ec2_ami();
py::object default_k8s_host_url(py::handle self);
py::object internal_k8s_url(py::handle self);
py::object user_email();
py::object username(py::handle self);
py::object distributed_conf_dict();
py::object apphost_app_id();
py::object jwt_public_key(py::handle self);

}  // namespace hlv::run_context
