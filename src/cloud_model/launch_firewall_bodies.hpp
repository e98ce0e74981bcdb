// The inbound firewall rules that a worker's security group must carry are
// part of preparing a launch; their operations live in
// launch_firewall_bodies.cpp and are registered with the launch bodies.
#pragma once
#include "cloud_model/bodies.hpp"

namespace hlv::cloud_model {

void add_firewall_rule_bodies(Bodies& bodies);

}  // namespace hlv::cloud_model
