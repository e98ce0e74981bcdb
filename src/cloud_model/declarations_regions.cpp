/*
 * Builds the region classes and the holder of the region list. CloudRegion declares the common
 * operations, and the AWS, local and Kubernetes kinds derive from it with constructors of their
 * own and replace just the properties that differ. CloudRegions has static methods only and keeps
 * its state, the list and its lock, in class attributes shared by the whole process. CloudRegion
 * must be bound before the kinds are declared, since they take it from the module as their base.
 */
#include "cloud_model/declarations.hpp"

namespace hlv::cloud_model {

namespace {

void declare_cloud_region(py::module_& m, Bodies& bodies) {
    ClassDecl c(m, bodies, "CloudRegion");
    c.method(self_op("__init__").arg("cloud", "str").arg("name", "str").arg("long_name", "str")
                           .arg("short_name", "str"));
    c.method(self_op("to_dict").returns("dict"));
    c.static_method(Fn("from_dict").arg("d", "dict").returns("'CloudRegion'"));
    c.method(self_op("__str__").returns("str"));
    for (const char* flag : {"is_local", "is_local_container", "is_aws", "is_k8s"})
        c.property(self_op(flag).returns("bool"));
    for (const char* text : {"hash_text", "hash_key", "uuid"}) c.property(self_op(text).returns("str"));
    // Defining `__eq__` without `__hash__` makes regions unhashable in Python, so a region cannot
    // itself be a dictionary key; hash_key offers a text instead.
    c.method(self_op("__eq__").arg("o", "object").returns("bool"));
    c.property(self_op("username").returns("str"));
    c.build();
}

void declare_region_kinds(py::module_& m, Bodies& bodies) {
    const py::tuple base = py::make_tuple(m.attr("CloudRegion"));

    ClassDecl aws(m, bodies, "AWSRegion", base);
    // Takes no `cloud` argument, unlike the base constructor, so positional arguments are shifted
    // by one between the two.
    aws.method(self_op("__init__").arg("name", "str").arg("long_name", "str").arg("short_name", "str"));
    aws.property(self_op("is_aws").returns("bool"));
    aws.build();

    ClassDecl local(m, bodies, "LocalRegion", base);
    local.doc("\n    Local file system, the most primitive region\n    ");
    // The configuration may be left out, so LocalRegion() is a valid call, while K8sRegion
    // requires one.
    local.method(self_op("__init__").arg("k8s_config", py::none(), "K8sConfig | None"));
    local.property(self_op("is_local").returns("bool"));
    local.build();

    ClassDecl k8s(m, bodies, "K8sRegion", base);
    k8s.method(self_op("__init__").arg("k8s_config", "K8sConfig").arg("name", py::none(), "Optional[str]")
                             .arg("long_name", py::none(), "Optional[str]")
                             .arg("short_name", py::none(), "Optional[str]"));
    k8s.property(self_op("is_k8s").returns("bool"));
    // hash_text and hash_key are replaced here but `uuid` is not, so reading `uuid` on a K8sRegion
    // still runs the body "CloudRegion.uuid".
    k8s.property(self_op("hash_text").returns("str"));
    k8s.property(self_op("hash_key").returns("str"));
    k8s.method(self_op("to_dict").returns("dict"));
    k8s.static_method(Fn("from_dict").arg("d", "dict").returns("'K8sRegion'"));
    k8s.property(self_op("username").returns("str"));
    k8s.method(self_op("__str__"));
    k8s.build();
}

// The process-wide region list and the lock that guards its replacement.
void declare_region_list(py::module_& m, Bodies& bodies) {
    ClassDecl c(m, bodies, "CloudRegions");
    c.annotations({{"_region_list", "Optional[List[CloudRegion]]"}});
    // Starts as None, which the bodies can tell apart from an empty list.
    c.attr("_region_list", py::none());
    // Created once at load, so all threads share the same lock. A threading.Lock is not reentrant:
    // code that holds it must not call anything that acquires it again, or it blocks forever. The
    // module must already expose `threading`.
    c.attr("_region_list_lock", m.attr("threading").attr("Lock")());
    c.static_method(Fn("get_aws_regions").returns("List[AWSRegion]"));
    c.static_method(Fn("get_k8s_regions").returns("List[K8sRegion]"));
    c.static_method(Fn("get_available_regions_list").returns("List[CloudRegion]"));
    c.static_method(Fn("_set_region_list").arg("region_list", "List[CloudRegion]"));
    c.static_method(Fn("reset_region_list"));
    c.static_method(Fn("find_with_hash_key").arg("hash_key", "str").returns("Optional[CloudRegion]"));
    c.static_method(Fn("find").arg("cloud", "str").arg("region_name", "str").returns("CloudRegion"));
    c.static_method(Fn("get_local_region").returns("CloudRegion"));
    c.static_method(Fn("are_region_lists_same").arg("region_list1", "List[CloudRegion]")
                                  .arg("region_list2", "List[CloudRegion]").returns("bool"));
    c.build();
}

}  // namespace

void declare_regions(py::module_& m, Bodies& bodies) {
    declare_cloud_region(m, bodies);
    declare_region_kinds(m, bodies);
    declare_region_list(m, bodies);
}

}  // namespace hlv::cloud_model
