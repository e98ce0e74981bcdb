#include "cloud_model/bodies.hpp"

namespace hlv::cloud_model {

void add_auth_bodies(Bodies&) {}

}  // namespace hlv::cloud_model
