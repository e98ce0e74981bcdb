#include "tableops2/bodies.hpp"

namespace hlv::tableops2 {

void add_text_bodies(Bodies&) {}

}  // namespace hlv::tableops2
