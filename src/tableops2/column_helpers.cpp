#include "tableops2/bodies.hpp"

namespace hlv::tableops2 {

void add_column_helpers(Bodies&) {}

}  // namespace hlv::tableops2
