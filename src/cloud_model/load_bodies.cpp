// The operations that run while the module loads: the class decorator, the
// catalogue initialiser, the instance-type record, the worker states and the
// inbound rules.
#include "cloud_model/bodies.hpp"

#include "common/pyutil.hpp"

namespace hlv::cloud_model {

namespace {

// Only a missing attribute counts as "no initialiser"; any other failure of
// the look-up is the caller's to see.
py::object decorate_with_static_init(Args& a) {
    py::object cls = a[0];
    if (hlv::has_attr(cls, "static_init")) {
        py::object init = cls.attr("static_init");
        if (py::bool_(init)) init();
    }
    return cls;
}

bool is_development_instance(const py::str& cloud, const py::str& instance_type) {
    if (py::bool_(cloud.attr("lower")().attr("startswith")("local"))) return true;
    py::object type = instance_type.attr("lower")();
    return py::bool_(type.attr("startswith")("t3")) && !py::bool_(type.attr("startswith")("t3.micro"));
}

// Turns every table row into a record, in order; a bad row ends the walk and
// the records made before it stay in the list.
py::object build_catalogue(Args& a) {
    py::object cls = a[0];
    cls.attr("instance_type_list") = py::list();
    py::object type_def = model_global("CloudInstanceTypeDef");
    for (py::handle row : cls.attr("instance_type_def_list")) {
        py::dict kw;
        py::str cloud(row[py::int_(0)]);
        py::str instance_type(row[py::int_(1)]);
        kw["cloud"] = cloud;
        kw["instance_type"] = instance_type;
        int cell = 2;
        for (const char* figure : {"power", "cpu_cores", "memory_gb", "gpu_cores"})
            kw[figure] = py::float_(row[py::int_(cell++)]);
        for (const char* kept : {"local_ssd", "network", "instance_family_list", "available_regions"})
            kw[kept] = row[py::int_(cell++)];
        kw["discount"] = py::float_(row[py::int_(cell)]);
        kw["development_instance"] = py::bool_(is_development_instance(cloud, instance_type));
        cls.attr("instance_type_list").attr("append")(type_def(**kw));
    }
    return py::none();
}

// Records keep exactly the objects they are given.
py::object store_type_def(Args& a) {
    static const char* const fields[] = {"cloud",     "instance_type",        "power",
                                         "cpu_cores", "memory_gb",            "gpu_cores",
                                         "local_ssd", "network",              "instance_family_list",
                                         "available_regions", "discount",     "development_instance",
                                         "default",   "distributed"};
    std::size_t slot = 1;
    for (const char* field : fields) a[0].attr(field) = a[slot++];
    return py::none();
}

// A member is a text equal to its title, with the other three texts attached.
py::object new_node_state(Args& a) {
    py::object state = py::module_::import("builtins").attr("str").attr("__new__")(a[0], a[1]);
    state.attr("_value_") = a[1];
    state.attr("display_title") = a[2];
    state.attr("aws_state") = a[3];
    state.attr("k8s_state") = a[4];
    return state;
}

py::object store_rule(Args& a) {
    std::size_t slot = 1;
    for (const char* field : {"from_port", "to_port", "ip_protocol", "description"}) a[0].attr(field) = a[slot++];
    return py::none();
}

}  // namespace

void add_load_bodies(Bodies& bodies) {
    bodies["static_init"] = decorate_with_static_init;
    bodies["CloudInstances.static_init"] = build_catalogue;
    bodies["CloudInstanceTypeDef.__init__"] = store_type_def;
    bodies["NodeState.__new__"] = new_node_state;
    bodies["SecurityGroupRule.__init__"] = store_rule;
}

}  // namespace hlv::cloud_model
