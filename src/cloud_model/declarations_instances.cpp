/*
 * Builds the classes that describe instance types, the catalogue that holds them and the launch
 * configuration. The rows of instance_rows() become a Python list on CloudInstances, with families
 * expressed through the CloudInstanceFamily enumeration. The finished catalogue class is then
 * passed through the static_init decorator, so one registered body runs while the module is still
 * loading. This fixes the order in declare_instances: the enumeration and the decorator must be in
 * the module before the catalogue is declared.
 */
#include "cloud_model/declarations.hpp"
#include "cloud_model/tables.hpp"

namespace hlv::cloud_model {

namespace {

void declare_families(py::module_& m, Bodies& bodies) {
    // The text values become enumeration members, while to_list does not: Enum leaves descriptors
    // such as a classmethod out of its members.
    ClassDecl c = ClassDecl::text_enum(m, bodies, "CloudInstanceFamily");
    c.attr("POPULAR", py::str("Popular"));
    c.attr("GENERAL_PURPOSE", py::str("General Purpose"));
    c.attr("MEMORY_OPTIMIZED", py::str("Memory Optimized"));
    c.attr("ACCELERATED_COMPUTING", py::str("Accelerated Computing"));
    c.class_method(cls_op("to_list").returns("List['CloudInstanceFamily']"));
    c.build();
}

void declare_type_def(py::module_& m, Bodies& bodies) {
    ClassDecl c(m, bodies, "CloudInstanceTypeDef");
    Fn init = self_op("__init__");
    init.arg("cloud", "str").arg("instance_type", "str");
    // The loops append parameters in list order, so the positional order is cloud, instance_type,
    // power, cpu_cores, memory_gb, gpu_cores, local_ssd and so on. Reordering a list silently
    // changes what positional callers pass.
    for (const char* figure : {"power", "cpu_cores", "memory_gb", "gpu_cores"}) init.arg(figure, "float");
    init.arg("local_ssd", "Optional[str]").arg("network", "Optional[str]");
    init.arg("instance_family_list", "List[CloudInstanceFamily]").arg("available_regions", "List[str]");
    init.arg("discount", "float");
    // These carry defaults and therefore come last, after the parameters a caller must supply.
    for (const char* flag : {"development_instance", "default", "distributed"}) init.arg(flag, py::bool_(false));
    c.method(init);
    c.method(self_op("__str__").returns("str"));
    c.static_method(Fn("get_empty_aws").returns("'CloudInstanceTypeDef'"));
    c.static_method(Fn("get_empty_k8s").returns("'CloudInstanceTypeDef'"));
    c.property(self_op("is_free_tier").returns("bool"));
    c.build();
}

// The class decorator CloudInstances carries.
void declare_static_init(py::module_& m, Bodies& bodies) {
    // A free function, so its body key is plain "static_init"; the class method of the same name
    // uses "CloudInstances.static_init", and the two do not collide. The module name is set by
    // hand because no ClassDecl does it here.
    Fn fn("static_init");
    fn.arg("cls").module(module_name);
    m.attr("static_init") = hlv::make_function(fn, take_body(bodies, "static_init"));
}

py::list instance_table(py::module_& m) {
    py::object family = m.attr("CloudInstanceFamily");
    py::list table;
    // Row order is kept, and each call builds a new list.
    for (const InstanceRow& row : instance_rows()) table.append(instance_row_cells(row, family));
    return table;
}

// Decorated with static_init, which fills instance_type_list from the table
// before the name is bound.
void declare_catalogue(py::module_& m, Bodies& bodies) {
    ClassDecl c(m, bodies, "CloudInstances");
    c.annotations({{"instance_type_def_list", "List[List]"}, {"instance_type_list", "List[CloudInstanceTypeDef]"}});
    c.attr("instance_type_def_list", instance_table(m));
    c.attr("instance_type_list", py::list());
    c.class_method(cls_op("static_init"));
    c.static_method(Fn("add_dev_instances"));
    c.static_method(Fn("find").arg("cloud", "str").arg("instance_type", "str").returns("CloudInstanceTypeDef"));
    c.static_method(Fn("get_default_local_instance_type").returns("CloudInstanceTypeDef"));
    c.static_method(
        Fn("get_default_instance_type_def").arg("cloud", "str").arg("is_gpu", "bool").returns("CloudInstanceTypeDef"));
    c.class_method(cls_op("filter")
                       .arg("family", "CloudInstanceFamily")
                       .arg("region_name", py::none(), "Optional[str]")
                       .arg("include_development_instances", py::bool_(false))
                       .returns("List[CloudInstanceTypeDef]"));
    py::object cls = c.build();
    // build() has already bound the undecorated class, and this replaces it with whatever the
    // decorator returns, so the static_init body must return a class. It runs during loading, when
    // CloudInstanceConfig is not yet declared; with no body registered, NotImplementedError stops
    // the load here.
    m.attr("CloudInstances") = m.attr("static_init")(cls);
}

void declare_launch_config(py::module_& m, Bodies& bodies) {
    ClassDecl c(m, bodies, "CloudInstanceConfig");
    c.method(self_op("__init__")
                 .arg("disk_size", py::none(), "Optional[int]")
                 .arg("launch_instance_settings", py::none(), "Optional[dict]")
                 .arg("key_pair_name", py::none(), "Optional[str]")
                 .arg("instance_template", py::none(), "Optional['InstanceTemplate']")
                 .arg("name", py::none(), "Optional[str]")
                 .arg("instance_profile_name", py::none(), "Optional[str]"));
    c.method(self_op("get_safe_instance_profile_name").returns("str"));
    c.build();
}

}  // namespace

void declare_instances(py::module_& m, Bodies& bodies) {
    declare_families(m, bodies);
    declare_type_def(m, bodies);
    declare_static_init(m, bodies);
    declare_catalogue(m, bodies);
    declare_launch_config(m, bodies);
}

}  // namespace hlv::cloud_model
