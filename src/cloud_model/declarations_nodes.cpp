/*
 * Builds the node classes: the NodeState enumeration, AdditionalParams, the CloudNode base with
 * its local, AWS and Kubernetes kinds, and the security group rules. Constructor signatures are
 * assembled from shared pieces, node_constructor for the start and launch_options for the end,
 * with parameters of a single kind placed between them. Some declarations use live objects from
 * earlier ones: NodeState.UNKNOWN is a default value, CloudNode is a base class, and
 * SecurityGroupRule is called to fill a list. The calls in declare_nodes therefore have to keep
 * their order.
 */
#include "cloud_model/declarations.hpp"
#include "cloud_model/tables.hpp"

namespace hlv::cloud_model {

namespace {

// Keeps a null table entry apart from an empty text: null becomes None, "" stays "". The test has
// to come first because py::str reads the characters behind the pointer.
py::object text_or_none(const char* text) { return text ? py::object(py::str(text)) : py::none(); }

// Each member is declared as (title, display title, AWS state, Kubernetes
// state); the enumeration hands the four to NodeState.__new__.
void declare_node_state(py::module_& m, Bodies& bodies) {
    // The annotated names get no value here, so Enum does not turn them into members; they only
    // describe attributes.
    ClassDecl c = ClassDecl::text_enum(m, bodies, "NodeState");
    c.annotations({{"display_title", "str"}, {"aws_state", "Optional[str]"}, {"k8s_state", "Optional[str]"}});
    // Python passes the class to `__new__` explicitly, so it is declared static with `cls` as its
    // first parameter. As a class method it would receive the class twice.
    c.static_method(cls_op("__new__")
                        .arg("title", "str")
                        .arg("display_title", "str")
                        .arg("aws_state", py::none(), "Optional[str]")
                        .arg("k8s_state", py::none(), "Optional[str]")
                        .returns("'NodeState'"));
    // The tuple always has four items, so a row with neither state gives (title, display title,
    // None, None) and positions never shift. Enum refuses a repeated member name with a TypeError.
    // The rows must include a member named UNKNOWN, which the node constructors read as their
    // default state.
    for (const NodeStateRow& row : node_state_rows())
        c.attr(row.member, py::make_tuple(row.title, row.display_title, text_or_none(row.aws_state),
                                          text_or_none(row.k8s_state)));
    c.method(self_op("__str__"));
    c.class_method(cls_op("from_value").arg("value").returns("'NodeState'"));
    c.class_method(cls_op("from_aws_value").arg("aws_value").returns("'NodeState'"));
    c.class_method(cls_op("from_k8s_value").arg("k8s_value").returns("'NodeState'"));
    c.build();
}

void declare_additional_params(py::module_& m, Bodies& bodies) {
    ClassDecl c(m, bodies, "AdditionalParams");
    c.method(self_op("__init__").arg("initial_dict", py::none(), "Optional[dict]").returns("None"));
    c.method(self_op("set").arg("key", "str").arg("value", "Any"));
    c.method(self_op("set_startup_script").arg("startup_script", "str"));
    c.method(self_op("set_image_pull_policy").arg("policy", "str"));
    c.method(self_op("set_bypass_ssl_verification").arg("bypass", py::bool_(false), "bool"));
    c.method(self_op("set_distributed_conf_dict").arg("distributed_conf_dict", "dict"));
    c.method(self_op("to_dict").returns("dict"));
    c.build();
}

// The launch options every node constructor ends with.
Fn& launch_options(Fn& fn, py::module_& m) {
    // The default is the enumeration member itself, fetched now and not at call time, so NodeState
    // must already be built. The same `fn` is returned by reference; ClassDecl::method takes its
    // argument by value and thus works on a copy.
    return fn.arg("state", m.attr("NodeState").attr("UNKNOWN"), "NodeState")
        .arg("instance_profile_name", py::none(), "Optional[str]")
        .arg("key_pair_name", py::none(), "Optional[str]")
        .arg("instance_config", py::none(), "Optional[CloudInstanceConfig]")
        .arg("additional_params", py::none(), "Optional[AdditionalParams]");
}

// The six places where a node is found, as the constructors of every kind but
// the local one take them.
Fn node_constructor(const char* instance_type_annotation) {
    // Stops before the port so that each kind can add its own parameters. The seventh argument
    // after self is therefore `port` for CloudNode, `state` for AWSCloudNode and `access_tokens`
    // for K8sCloudNode, which matters to callers that pass by position.
    Fn fn = self_op("__init__");
    fn.arg("region", "CloudRegion").arg("instance_id", "str").arg("instance_type_def", instance_type_annotation);
    fn.arg("uuid", "str").arg("name", "str").arg("dns_address", "str");
    return fn;
}

void declare_bool_properties(ClassDecl& c, std::initializer_list<const char*> names) {
    // Each name is also part of a body key, so "is_k8s" on K8sCloudNode takes the body
    // "K8sCloudNode.is_k8s".
    for (const char* name : names) c.property(self_op(name).returns("bool"));
}

void declare_cloud_node(py::module_& m, Bodies& bodies) {
    // ABC must already be an attribute of the module. It brings in the metaclass ABCMeta, which
    // the derived node classes inherit, but no operation here is marked abstract, so Python itself
    // does not refuse to instantiate CloudNode.
    ClassDecl c(m, bodies, "CloudNode", py::make_tuple(m.attr("ABC")));
    Fn init = node_constructor("Optional[CloudInstanceTypeDef]");
    init.arg("port", py::int_(443), "int");
    c.method(launch_options(init, m));
    declare_bool_properties(c, {"is_running", "is_inactive", "is_active", "is_terminated", "can_be_terminated",
                                "can_start", "can_stop", "can_reboot", "can_reset"});
    c.method(self_op("to_dict").returns("dict"));
    c.property(self_op("ready").returns("bool"));
    // Has to follow the getter, since the setter is attached to the property already in the
    // namespace. Its body is registered under "CloudNode.ready.setter".
    c.setter(self_op("ready").arg("ready", "bool"));
    c.property(self_op("is_free_tier").returns("bool"));
    c.method(self_op("__str__").returns("str"));
    c.method(self_op("get_ready_description").returns("str"));
    for (const char* count : {"processes_count", "max_process_count", "free_process_count"})
        c.property(self_op(count).returns("Optional[int]"));
    c.property(self_op("short_desc").returns("str"));
    c.method(self_op("get_process_stat").arg("process_id", "int").returns("Tuple[Optional[int], Optional[int]]"));
    c.property(self_op("free_mem_bytes").returns("Optional[int]"));
    for (const char* figure : {"free_mem_gb", "total_mem_gb", "cpu_cores", "gpu_cores", "free_mem_percentage"})
        c.property(self_op(figure).returns("Optional[float]"));
    c.property(self_op("disk_total").returns("Optional[int]"));
    c.property(self_op("disk_free").returns("Optional[int]"));
    c.property(self_op("disk_free_percentage").returns("Optional[float]"));
    // A class that defines `__eq__` without `__hash__` gets `__hash__` set to None by Python.
    // Nodes, including the derived kinds, therefore cannot be dictionary keys or set members.
    c.method(self_op("__eq__").arg("other", "object").returns("bool"));
    c.method(self_op("has_local_dns").returns("bool"));
    // Base answers that the kinds replace selectively: LocalCloudNode redeclares
    // is_local_container and is_k8s, AWSCloudNode is_aws_ami, and K8sCloudNode is_k8s.
    declare_bool_properties(c, {"is_local_container", "is_aws_ami", "is_k8s"});
    c.method(self_op("get_jwt_access_token").arg("token_validity_sec", py::none(), "Optional[int]").returns("Optional[str]"));
    c.build();
}

void declare_local_node(py::module_& m, Bodies& bodies, const py::tuple& base) {
    ClassDecl c(m, bodies, "LocalCloudNode", base);
    c.doc("\n    Used for code that runs inside a K8s Worker\n    ");
    // Written out in full because it differs from the shared pieces: every argument has a default,
    // so LocalCloudNode() is a valid call. The port defaults to 80 where the other kinds with a
    // port use 443, and `use_proxy` stands in place of the profile and key pair names.
    c.method(self_op("__init__")
                 .arg("region", py::none(), "Optional[CloudRegion]")
                 .arg("instance_id", py::none(), "Optional[str]")
                 .arg("instance_type_def", py::none(), "Optional[CloudInstanceTypeDef]")
                 .arg("uuid", py::str("localhost"))
                 .arg("name", py::str("localhost"))
                 .arg("dns_address", py::str("localhost"), "str")
                 .arg("port", py::int_(80), "int")
                 .arg("state", m.attr("NodeState").attr("UNKNOWN"), "NodeState")
                 .arg("use_proxy", py::bool_(false))
                 .arg("instance_config", py::none(), "Optional[CloudInstanceConfig]")
                 .arg("additional_params", py::none(), "Optional[AdditionalParams]"));
    c.property(self_op("is_free_tier").returns("bool"));
    c.property(self_op("total_mem_bytes").returns("Optional[int]"));
    c.property(self_op("total_mem_gb").returns("Optional[float]"));
    c.property(self_op("cpu_cores").returns("Optional[int]"));
    declare_bool_properties(c, {"is_local_container", "is_k8s"});
    c.build();
}

void declare_aws_node(py::module_& m, Bodies& bodies, const py::tuple& base) {
    ClassDecl c(m, bodies, "AWSCloudNode", base);
    Fn init = node_constructor("CloudInstanceTypeDef");
    c.method(launch_options(init, m));
    declare_bool_properties(c, {"is_free_tier", "is_aws_ami"});
    c.build();
}

void declare_k8s_node(py::module_& m, Bodies& bodies, const py::tuple& base) {
    ClassDecl c(m, bodies, "K8sCloudNode", base);
    Fn init = node_constructor("Optional[CloudInstanceTypeDef]");
    // `access_tokens` has no default, so it must precede `port`, which has one.
    init.arg("access_tokens", "K8sTokenManager").arg("port", py::int_(443), "int");
    c.method(launch_options(init, m));
    declare_bool_properties(c, {"is_free_tier", "is_k8s"});
    // Same signature as in CloudNode, so callers can ask any node for a token; here a body of its
    // own answers.
    c.method(self_op("get_jwt_access_token").arg("token_validity_sec", py::none(), "Optional[int]").returns("Optional[str]"));
    c.build();
}

// The inbound rules every AWS worker's security group must hold.
void declare_security_rules(py::module_& m, Bodies& bodies) {
    ClassDecl rule(m, bodies, "SecurityGroupRule");
    rule.method(self_op("__init__")
                    .arg("from_port", "int")
                    .arg("to_port", "int")
                    .arg("ip_protocol", "str")
                    .arg("description", py::none(), "Optional[str]"));
    rule.method(self_op("__eq__").arg("other").returns("bool"));
    rule.method(self_op("__str__").returns("str"));
    // The rule class must be complete at this point, because the loop below creates instances of
    // it.
    rule.build();

    ClassDecl rules(m, bodies, "SecurityGroupRules");
    rules.annotations({{"inbound_list", "List[SecurityGroupRule]"}});
    py::list inbound;
    for (const InboundRule& r : inbound_rules())
        inbound.append(m.attr("SecurityGroupRule")(r.from_port, r.to_port, r.ip_protocol, r.description));
    rules.attr("inbound_list", inbound);
    rules.build();
}

}  // namespace

void declare_nodes(py::module_& m, Bodies& bodies) {
    declare_node_state(m, bodies);
    declare_additional_params(m, bodies);
    declare_cloud_node(m, bodies);
    // Read only after declare_cloud_node has bound the class; the three kinds share this one
    // tuple.
    const py::tuple base = py::make_tuple(m.attr("CloudNode"));
    declare_local_node(m, bodies, base);
    declare_aws_node(m, bodies, base);
    declare_k8s_node(m, bodies, base);
    declare_security_rules(m, bodies);
}

}  // namespace hlv::cloud_model
