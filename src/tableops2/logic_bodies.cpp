#include "tableops2/bodies.hpp"

namespace hlv::tableops2 {

void add_logic_bodies(Bodies&) {}

}  // namespace hlv::tableops2
