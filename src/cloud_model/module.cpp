// The cloud resource model: regions, instance types and their catalogue,
// credentials, worker nodes, machine-image templates and connection-tree entries.
#include "cloud_model/declarations.hpp"

PYBIND11_MODULE(cloud_model, m) { hlv::cloud_model::load_module(m); }
