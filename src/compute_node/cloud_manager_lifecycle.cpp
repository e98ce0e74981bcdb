// CloudManager: launches and their dry-run permission check, start, stop and
// terminate with the cached state they leave, key pairs, instance types and
// machine-image templates with the default choice among them.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "compute_node/support.hpp"

namespace hlv::compute_node {

namespace {

py::object manager(py::handle self, py::handle region, py::dict kw = py::dict()) {
    // Goes through the cached look-up of the other half of the class; kw may hold auth and
    // username, and an empty one leaves both at None.
    return self.attr("_get_node_manager")(region, **kw);
}

py::dict with_auth(py::handle auth) {
    py::dict kw;
    // With auth alone the username stays None, so building a new AWS manager turns to the saved
    // account for both. A cached manager is returned whatever auth holds.
    kw["auth"] = auth;
    return kw;
}

void mark(py::handle node_manager, py::handle instance_id, const char* state) {
    // The state is given by its member name and looked up on NodeState, so a misspelt name raises
    // at call time, not at build time.
    node_manager.attr("change_node_state")(instance_id, global("NodeState").attr(state));
}

py::object launch_node(Args& a) {
    // No credentials go into the look-up; they are passed to the launch itself. An AWS manager
    // that is not cached yet therefore needs the region's saved account.
    py::object node_manager = manager(a[0], a[1]);
    return node_manager.attr("launch_node")(
        py::arg("auth") = a[2], py::arg("instance_type_def") = a[3], py::arg("instance_config") = a[4],
        py::arg("username") = a[5], py::arg("wait_until_cloud_provider_ready") = a[6],
        py::arg("auto_shut_down_minutes") = a[7], py::arg("additional_params") = a[8]);
}

// The cloud answers a permitted dry run with its dry-run error; exactly that
// is the check's success.
py::object try_launching_node(Args& a) {
    py::object node_manager = manager(a[0], a[1]);
    py::tuple launched(node_manager.attr("launch_node")(
        py::arg("auth") = a[2], py::arg("instance_type_def") = a[3], py::arg("instance_config") = a[4],
        py::arg("username") = "dry_run", py::arg("dry_run") = true, py::arg("wait_until_cloud_provider_ready") = a[5]));
    // The launch returns a pair of node and result; the node is of no interest to a permission
    // check.
    py::object result = launched[1];
    // In a Kubernetes region the manager answers a dry run with this same code and creates
    // nothing, so the check succeeds there too. Any other result, such as a missing permission,
    // goes back to the caller unchanged.
    if (py::object(result.attr("error_code")).equal(error_code("DRY_RUN_OPERATION"))) return success_result();
    return result;
}

py::object list_instances(Args& a) {
    py::dict kw = with_auth(a[2]);
    // Giving both values lets a new AWS manager be built from the arguments, without the saved
    // account.
    kw["username"] = a[3];
    return manager(a[0], a[1], kw).attr("list_instances")();
}

py::object start_node(Args& a) {
    py::object node_manager = manager(a[0], a[1], with_auth(a[2]));
    node_manager.attr("start_node")(py::arg("instance_id") = a[3], py::arg("wait_until_cloud_provider_ready") = a[4],
                                    py::arg("reboot") = a[5]);
    // Marked after the request, so an exception from the start leaves the cached state as it was.
    // A reboot ends in the same state as a plain start.
    mark(node_manager, a[3], "STARTING");
    return py::none();
}

py::object stop_node(Args& a) {
    py::object node_manager = manager(a[0], a[1], with_auth(a[2]));
    node_manager.attr("stop_node")(py::arg("instance_id") = a[3]);
    // As with a start, the order matters: a stop that raises must not leave the node marked as
    // stopping.
    mark(node_manager, a[3], "STOPPING");
    return py::none();
}

py::object terminate_node(Args& a) {
    py::object node_manager = manager(a[0], a[1], with_auth(a[2]));
    py::object result = node_manager.attr("terminate_node")(py::arg("instance_id") = a[3], py::arg("stop_reason") = a[4]);
    // Termination reports failure in its result, so the mark depends on success; after a refused
    // termination the node keeps its former state. The result is returned either way.
    if (truthy(result.attr("success"))) mark(node_manager, a[3], "SHUTTING_DOWN");
    return result;
}

py::object key_pair_manager(py::handle self, py::handle region, py::dict kw, const char* refusal) {
    py::object node_manager = manager(self, region, std::move(kw));
    // Key pairs need a manager that also derives from CloudKeyPairManager. The Kubernetes manager
    // derives from NodeManager alone, so its regions are refused with the caller's message.
    check(py::isinstance(node_manager, global("CloudKeyPairManager")), refusal);
    return node_manager;
}

py::object create_key_pair(Args& a) {
    py::dict kw = with_auth(a[2]);
    // The user serves twice: here to find or build the manager, and below as an argument of the
    // key pair creation.
    kw["username"] = a[4];
    py::object node_manager =
        key_pair_manager(a[0], a[1], kw, "Creating key pair is only supported for Halvora AI regions");
    return node_manager.attr("create_key_pair")(a[3], a[4]);
}

py::object delete_key_pair(Args& a) {
    py::object node_manager =
        key_pair_manager(a[0], a[1], with_auth(a[2]), "Deleting key pair is only supported for Halvora AI regions");
    return node_manager.attr("delete_key_pair")(a[3]);
}

py::object list_current_instance_templates(Args& a) {
    // The answer is the manager's own pair of templates and result, passed on unopened.
    return manager(a[0], a[1], with_auth(a[2])).attr("list_instance_templates")(py::arg("is_public") = a[3]);
}

// Takes no credentials. For an AWS region the answer is an empty list with a success result; a
// Kubernetes region asks its console.
py::object list_instance_types(Args& a) { return manager(a[0], a[1]).attr("list_instance_types")(); }

// The first template of the requested processor kind and pay type, in list order.
py::object extract_instance_template(Args& a) {
    // Bound as a static method, so there is no self and the positions shift: a[0] holds the
    // templates, a[1] the pay type and a[2] the GPU flag.
    for (py::handle template_ : a[0]) {
        if (py::object(template_.attr("is_gpu")).equal(a[2]) &&
            py::object(template_.attr("product_pay_type")).equal(a[1])) {
            // The loop variable is a handle that owns nothing; borrowing takes a reference of its
            // own, so the template outlives the loop.
            return py::reinterpret_borrow<py::object>(template_);
        }
    }
    return py::none();
}

py::object get_default_instance_template(Args& a) {
    py::object self = a[0], subscription = a[3];
    // Only public images are candidates, and the result half of the pair is not consulted: a
    // failed listing shows up merely as no templates and gives None.
    py::tuple listed(self.attr("list_current_instance_templates")(a[1], a[2], py::arg("is_public") = true));
    py::object templates = listed[0];
    if (templates.is_none() || !truthy(templates)) return py::none();
    struct Kind {
        const char* cls;
        const char* pay_type;
        bool is_gpu;
    };
    // Each row maps a subscription class to the template it needs. A GpuByolMpSubscription asks
    // for MP_BYOL with the GPU flag set.
    constexpr Kind kinds[] = {{"CpuPaygMpSubscription", "MP_PAYG", false},
                              {"GpuPaygMpSubscription", "MP_PAYG", true},
                              {"CpuByolMpSubscription", "MP_BYOL", false},
                              {"GpuByolMpSubscription", "MP_BYOL", true}};
    for (const Kind& kind : kinds) {
        // Rows are tried from the top and the first class that fits decides, even if no template
        // matches it afterwards. This matters should one subscription class derive from another.
        if (!py::isinstance(subscription, global(kind.cls))) continue;
        py::object pay_type = global("InstanceTemplatePayType").attr(kind.pay_type);
        // The name is spelled as Python mangles a private method of CloudManager and must equal
        // the one registered below. For a GPU pay-as-you-go subscription and the templates CPU
        // MP_PAYG, GPU MP_BYOL, GPU MP_PAYG, in that order, the third is returned.
        return global("CloudManager").attr("_CloudManager__extract_instance_template")(templates, pay_type,
                                                                                        py::bool_(kind.is_gpu));
    }
    // A subscription of another class, or None, has no default template.
    return py::none();
}

}  // namespace

void add_cloud_manager_lifecycle(ClassBuilder& c) {
    // The arg order here is the index order in launch_node: region is a[1], auth a[2], up to
    // additional_params at a[8]. Inserting a parameter in the middle means renumbering the
    // routine.
    c.method(Fn("launch_node")
                 .arg("self")
                 .arg("region", "CloudRegion")
                 .arg("auth", "Optional[CloudAuth]")
                 .arg("instance_type_def", "CloudInstanceTypeDef")
                 .arg("instance_config", "CloudInstanceConfig")
                 .arg("username", py::none(), "Optional[str]")
                 .arg("wait_until_cloud_provider_ready", py::bool_(false), "bool")
                 .arg("auto_shut_down_minutes", py::none(), "Optional[int]")
                 .arg("additional_params", py::none(), "Optional[AdditionalParams]")
                 .returns("Tuple[Optional[CloudNode], OPResult]"),
             launch_node);
    // There is no username parameter, so the wait flag sits at a[5] here but at a[6] in
    // launch_node.
    c.method(Fn("try_launching_node")
                 .arg("self")
                 .arg("region", "CloudRegion")
                 .arg("auth", "CloudAuth")
                 .arg("instance_type_def", "CloudInstanceTypeDef")
                 .arg("instance_config", "CloudInstanceConfig")
                 .arg("wait_until_cloud_provider_ready", py::bool_(false), "bool")
                 .returns("OPResult"),
             try_launching_node);
    c.method(Fn("list_instances")
                 .arg("self")
                 .arg("region", "CloudRegion")
                 .arg("auth", py::none(), "Optional[CloudAuth]")
                 .arg("username", py::none(), "Optional[str]")
                 .returns("Tuple[Optional[List[CloudNode]], OPResult]"),
             list_instances);
    c.method(Fn("start_node")
                 .arg("self")
                 .arg("region", "CloudRegion")
                 .arg("auth", "CloudAuth")
                 .arg("instance_id", "str")
                 .arg("wait_until_cloud_provider_ready", py::bool_(false), "bool")
                 .arg("reboot", py::bool_(false), "bool"),
             start_node);
    c.method(Fn("stop_node").arg("self").arg("region", "CloudRegion").arg("auth", "CloudAuth").arg("instance_id", "str"),
             stop_node);
    c.method(Fn("terminate_node")
                 .arg("self")
                 .arg("region", "CloudRegion")
                 .arg("auth", "Optional[CloudAuth]")
                 .arg("instance_id", "str")
                 .arg("stop_reason", py::none(), "Optional[str]")
                 .returns("OPResult"),
             terminate_node);
    // username may be None but has no default, so callers must state it.
    c.method(Fn("create_key_pair")
                 .arg("self")
                 .arg("region", "CloudRegion")
                 .arg("auth", "CloudAuth")
                 .arg("key_pair_name", "str")
                 .arg("username", "Optional[str]")
                 .returns("Tuple[Optional[str], OPResult]"),
             create_key_pair);
    c.method(Fn("delete_key_pair").arg("self").arg("region", "CloudRegion").arg("auth", "CloudAuth").arg(
                 "key_pair_name", "str"),
             delete_key_pair);
    c.method(Fn("list_current_instance_templates")
                 .arg("self")
                 .arg("region", "CloudRegion")
                 .arg("auth", py::none(), "Optional[CloudAuth]")
                 .arg("is_public", py::bool_(true), "bool")
                 .returns("Tuple[List[InstanceTemplate], OPResult]"),
             list_current_instance_templates);
    c.method(Fn("list_instance_types").arg("self").arg("region", "CloudRegion").returns(
                 "Tuple[List[CloudInstanceTypeDef], OPResult]"),
             list_instance_types);
    c.method(Fn("get_default_instance_template")
                 .arg("self")
                 .arg("region", "CloudRegion")
                 .arg("auth", "CloudAuth")
                 .arg("mp_subscription", "MpSubscription")
                 .returns("Optional[InstanceTemplate]"),
             get_default_instance_template);
    // Registered under the mangled name because no Python class body is there to mangle it.
    c.static_method(Fn("_CloudManager__extract_instance_template")
                        .arg("instance_templates", "List[InstanceTemplate]")
                        .arg("pay_type", "InstanceTemplatePayType")
                        .arg("is_gpu", "bool")
                        .returns("Optional[InstanceTemplate]"),
                    extract_instance_template);
}

void bind_cloud_manager(py::module_& m) {
    ClassBuilder c(m, "CloudManager");
    // Both halves go into one builder before build, so the result is a single Python class whose
    // methods can call each other through self.
    add_cloud_manager_cache(c);
    add_cloud_manager_lifecycle(c);
    c.build();
}

}  // namespace hlv::compute_node
