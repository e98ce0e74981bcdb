#include "tableops/engine_ops.hpp"

namespace hlv::tableops {

void add_engine_ops(hlv::ClassBuilder&) {}

}  // namespace hlv::tableops
