// The operations of the cloud resource model, by family.
//
// The class declarations (declarations*.cpp) own every class, its bases,
// attributes and the signature of each operation; the families register the
// bodies under "<Class>.<operation>" ("CloudRegion.to_dict",
// "CloudRegion.hash_key" for a property getter, "NodeState.__new__").  A body
// receives its arguments in the declared parameter order, the object or class
// first where the operation takes one.  A declared operation with no
// registered body raises NotImplementedError naming it.
#pragma once
#include "common/callable.hpp"

#include <unordered_map>

namespace hlv::cloud_model {

namespace py = pybind11;

using Bodies = std::unordered_map<std::string, hlv::Impl>;

// The operations that run while the module loads (static_init,
// CloudInstances.static_init, the CloudInstanceTypeDef constructor,
// NodeState.__new__, the SecurityGroupRule constructor): load_bodies.cpp.
void add_load_bodies(Bodies& bodies);
// Regions, the region registry, instance types, node states, the worker node
// record, its resource figures and the node kinds: region_bodies.cpp,
// instance_bodies.cpp, node_bodies.cpp.
void add_region_bodies(Bodies& bodies);
void add_instance_bodies(Bodies& bodies);
void add_node_bodies(Bodies& bodies);
// Launch parameters and configuration, cloud credentials, inbound firewall
// rules, machine-image templates and connection-tree entries:
// launch_bodies.cpp, auth_bodies.cpp, template_bodies.cpp, conn_tree_bodies.cpp.
void add_launch_bodies(Bodies& bodies);
void add_auth_bodies(Bodies& bodies);
void add_template_bodies(Bodies& bodies);
void add_conn_tree_bodies(Bodies& bodies);

// A global of halvoracore.cloud_model, looked up at call time.  Bodies that
// run while the module loads cannot import it by name yet, so they reach its
// namespace through this.
py::object model_global(const char* name);

}  // namespace hlv::cloud_model
