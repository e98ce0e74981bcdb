// The worker node bodies, split by concern; add_node_bodies (node_bodies.cpp)
// registers all of them.
#pragma once
#include "cloud_model/bodies.hpp"

namespace hlv::cloud_model {

// The resource figures read from the worker's statistics: node_figures.cpp.
void add_node_figure_bodies(Bodies& bodies);
// The local container, AWS and Kubernetes node kinds: node_kinds.cpp.
void add_node_kind_bodies(Bodies& bodies);

}  // namespace hlv::cloud_model
