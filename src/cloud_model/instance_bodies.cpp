// Instance families, instance-type records and the catalogue look-ups.
//
// The catalogue itself is built from its table while the module loads; these
// bodies only read it (or have it rebuilt by its own static_init).
#include "cloud_model/bodies.hpp"
#include "cloud_model/region_support.hpp"
#include "cloud_model/tables.hpp"

namespace hlv::cloud_model {

namespace {

using namespace pybind11::literals;

py::object catalogue() { return model_global("CloudInstances"); }

// A placeholder record with zero figures and no families but General Purpose.
py::object empty_type(const char* cloud, const char* instance_type) {
    py::list families;
    families.append(model_global("CloudInstanceFamily").attr("GENERAL_PURPOSE"));
    return model_global("CloudInstanceTypeDef")(
        "cloud"_a = cloud, "instance_type"_a = instance_type, "power"_a = 0.0, "cpu_cores"_a = 0.0,
        "memory_gb"_a = 0.0, "gpu_cores"_a = 0.0, "local_ssd"_a = py::none(), "network"_a = py::none(),
        "instance_family_list"_a = families,
        "available_regions"_a = py::list(), "discount"_a = 0.0);
}

py::object is_free_tier(Args& a) {
    py::object self = a[0];
    return as_bool(equal(self.attr("cloud"), py::str("AWS")) && equal(self.attr("instance_type"), py::str("t3.micro")));
}

py::object find_type(Args& a) {
    return find_by_cloud_and_name(catalogue().attr("instance_type_list"), a[0], a[1], "instance_type");
}

py::object default_instance_type(Args& a) {
    return catalogue().attr("find")(a[0], truthy(a[1]) ? "g4dn.xlarge" : "t3.micro");
}

// Region test of the filter: no region asked, a type offered everywhere, or
// the region on the type's list.
bool offered_in(py::handle type_def, py::handle region_name) {
    if (region_name.is_none()) return true;
    py::object regions = type_def.attr("available_regions");
    return !truthy(regions) || contains(regions, region_name);
}

py::object filter_types(Args& a) {
    py::object family = a[1], region_name = a[2];
    const bool include_development = truthy(a[3]);
    py::list kept;
    for (py::handle type_def : a[0].attr("instance_type_list")) {
        if (truthy(type_def.attr("development_instance")) && !include_development) continue;
        if (!contains(type_def.attr("instance_family_list"), family)) continue;
        if (offered_in(type_def, region_name)) kept.append(type_def);
    }
    return kept;
}

}  // namespace

void add_instance_bodies(Bodies& bodies) {
    bodies["CloudInstanceFamily.to_list"] = [](Args&) -> py::object {
        return py::list(model_global("CloudInstanceFamily"));
    };

    bodies["CloudInstanceTypeDef.__str__"] = [](Args& a) -> py::object { return a[0].attr("instance_type"); };
    bodies["CloudInstanceTypeDef.get_empty_aws"] = [](Args&) { return empty_type("AWS", "m5.large"); };
    bodies["CloudInstanceTypeDef.get_empty_k8s"] = [](Args&) { return empty_type("k8s", "Medium"); };
    bodies["CloudInstanceTypeDef.is_free_tier"] = is_free_tier;

    bodies["CloudInstances.add_dev_instances"] = [](Args&) -> py::object {
        catalogue().attr("static_init")();
        return py::none();
    };
    bodies["CloudInstances.find"] = find_type;
    bodies["CloudInstances.get_default_local_instance_type"] = [](Args&) -> py::object {
        return catalogue().attr("find")(local_container_cloud, local_container_instance_type);
    };
    bodies["CloudInstances.get_default_instance_type_def"] = default_instance_type;
    bodies["CloudInstances.filter"] = filter_types;
}

}  // namespace hlv::cloud_model
