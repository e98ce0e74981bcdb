#include "tableops2/bodies.hpp"

namespace hlv::tableops2 {

void add_stats_bodies(Bodies&) {}

}  // namespace hlv::tableops2
