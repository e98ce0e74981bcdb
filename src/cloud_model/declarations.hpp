// The class declarations of the cloud model, in the order the module defines them.
#pragma once
#include "cloud_model/declare.hpp"

namespace hlv::cloud_model {

void declare_regions(py::module_& m, Bodies& bodies);      // CloudRegion and kinds, CloudRegions
void declare_instances(py::module_& m, Bodies& bodies);    // families, types, catalogue, launch configuration
void declare_auth(py::module_& m, Bodies& bodies);         // CloudAuth and kinds, CloudAuthFactory
void declare_nodes(py::module_& m, Bodies& bodies);        // NodeState, AdditionalParams, CloudNode and kinds, rules
void declare_templates(py::module_& m, Bodies& bodies);    // pay types, marketplace products, InstanceTemplate
void declare_connections(py::module_& m, Bodies& bodies);  // DefinedConnection and kinds

// The whole load: imports, then the definitions, then __test__.
void load_module(py::module_& m);

}  // namespace hlv::cloud_model
