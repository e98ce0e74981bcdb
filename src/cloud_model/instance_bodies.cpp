#include "cloud_model/bodies.hpp"

namespace hlv::cloud_model {

void add_instance_bodies(Bodies&) {}

}  // namespace hlv::cloud_model
