// CloudManager: the per-region cache of node managers and the node-list
// pass-throughs.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "compute_node/support.hpp"

namespace hlv::compute_node {

namespace {

// Attribute names on the Python object, shared by the constructor and the two cache routines.
// Despite its name the cache is a dict, from a region's hash_key to its node manager.
constexpr const char* kCache = "_node_manager_hashset";
constexpr const char* kCacheLock = "_node_manager_hashset_lock";

py::object init(Args& a) {
    py::object self = a[0];
    py::object threading = global("threading");
    // The globals are read when the object is constructed, so they must be bound by then; the
    // module creates its facade only after importing them and binding the classes.
    self.attr("core_settings") = global("core_settings_glbl");
    self.attr("cloud_profile_manager") = global("CloudConfManager")();
    self.attr(kCache) = py::dict();
    self.attr(kCacheLock) = threading.attr("Lock")();
    init_node_socket_pool(self);
    self.attr("node_socket_pool_lock") = threading.attr("Lock")();
    self.attr("logger") = global("logging").attr("getLogger")("CloudManager");
    self.attr("is_cloud_vendor_ready") = py::bool_(false);
    return py::none();
}

py::object get_cached_node_manager(Args& a) {
    py::object self = a[0], region = a[1];
    // In stateless mode each look-up misses, so the caller builds a new manager every time. A None
    // region also misses, before its hash_key would be read.
    if (truthy(global("run_context_glbl").attr("is_stateless")) || region.is_none()) return py::none();
    // Held until the return, so the test for the key and the read of its value see the same cache.
    TimedLock held(self.attr(kCacheLock));
    py::dict cache = self.attr(kCache);
    py::object key = region.attr("hash_key");
    return cache.contains(key) ? py::object(cache[key]) : py::none();
}

py::object cache_node_manager(Args& a) {
    TimedLock held(a[0].attr(kCacheLock));
    py::dict cache = a[0].attr(kCache);
    // Regions with equal hash_key share one entry, and a later store replaces the earlier manager.
    cache[a[1].attr("hash_key")] = a[2];
    return py::none();
}

// A new AWS manager takes credentials and user together from the region's
// saved account when either is missing.
py::object new_aws_node_manager(py::handle self, py::handle region, py::object auth, py::object username) {
    // The pair is replaced as a whole: credentials passed without a user give way to the saved
    // ones, so the two cannot come from different accounts. With no saved account the arguments
    // stay as they were and meet the checks below.
    if (auth.is_none() || username.is_none()) {
        py::object account = self.attr("cloud_profile_manager").attr("get_cloud_profile")(region);
        if (!account.is_none()) {
            auth = account.attr("cloud_auth");
            username = account.attr("user_name");
        }
    }
    check(!username.is_none(), "");
    // None is no instance of AWSCloudAuth, so this covers missing credentials as well as those of
    // another kind.
    check(py::isinstance(auth, global("AWSCloudAuth")), "");
    return global("AWSNodeManager")(region, py::arg("auth") = auth, py::arg("username") = username);
}

py::object get_node_manager_of(Args& a) {
    py::object self = a[0], region = a[1];
    // On a hit the passed credentials and user are not looked at; they matter only when a manager
    // has to be built.
    py::object existing = self.attr("_get_cached_node_manager")(region);
    if (!existing.is_none()) return existing;
    py::object cloud = region.attr("cloud");
    py::object manager;
    if (cloud.equal(py::str("AWS"))) {
        manager = new_aws_node_manager(self, region, a[2], a[3]);
    } else if (cloud.equal(py::str("k8s"))) {
        check(py::isinstance(region, global("K8sRegion")), "");
        // Kubernetes managers take the region alone, so credentials and user are ignored on this
        // branch.
        manager = global("K8sNodeManager")(region);
    } else {
        raise(PyExc_NotImplementedError, "Halvora AI Region " + text(cloud) + " is not supported");
    }
    // Reached only after a successful build; an unsupported cloud or a failed constructor leaves
    // the cache untouched.
    self.attr("_cache_node_manager")(region, manager);
    return manager;
}

// Passes the region alone, so an AWS manager that is not cached yet is built from the region's
// saved account.
py::object manager_of(py::handle self, py::handle region) { return self.attr("_get_node_manager")(region); }

// operation(self, region) -> the region manager's operation()
Impl on_region(const char* operation) {
    // The lambda keeps the pointer, not a copy of the text, so the name must outlive the binding;
    // the string literals passed below do.
    return [operation](Args& a) -> py::object { return manager_of(a[0], a[1]).attr(operation)(); };
}

// operation(self, node) -> the manager of node.region's operation(node)
Impl on_node(const char* operation) {
    // The node supplies its own region, so callers need not pass one that could disagree with it.
    return [operation](Args& a) -> py::object { return manager_of(a[0], a[1].attr("region")).attr(operation)(a[1]); };
}

// operation(self, key, region) -> the region manager's operation(key)
Impl find_on_region(const char* operation) {
    // The region is the third argument here, after the key, unlike in on_region where it is the
    // second.
    return [operation](Args& a) -> py::object { return manager_of(a[0], a[2]).attr(operation)(a[1]); };
}

py::object refresh_node_list(Args& a) {
    // Unlike the other list operations this one hands on credentials and user, so a refresh can
    // build the manager before an account is saved.
    return a[0].attr("_get_node_manager")(a[1], a[2], a[3]).attr("refresh_node_list")();
}

}  // namespace

void add_cloud_manager_cache(ClassBuilder& c) {
    c.method(Fn("__init__").arg("self"), init);
    c.method(Fn("get_node_list").arg("self").arg("region", "CloudRegion").returns("List[CloudNode]"),
             on_region("get_node_list"));
    c.method(Fn("set_node").arg("self").arg("node", "CloudNode"), on_node("set_node"));
    c.method(Fn("get_node_manager").arg("self").arg("region", "CloudRegion").returns("NodeManager"),
             [](Args& a) { return manager_of(a[0], a[1]); });
    c.method(Fn("get_ready_node_next_in_line").arg("self").arg("region", "CloudRegion").returns("Optional[CloudNode]"),
             on_region("get_ready_node_next_in_line"));
    add_node_socket_pool(c);
    c.method(Fn("find_node_by_instance_id")
                 .arg("self")
                 .arg("instance_id", "str")
                 .arg("region", "CloudRegion")
                 .returns("Optional[CloudNode]"),
             find_on_region("find_node_by_instance_id"));
    c.method(Fn("find_node_by_uuid").arg("self").arg("uuid", "str").arg("region", "CloudRegion").returns(
                 "Optional[CloudNode]"),
             find_on_region("find_node_by_uuid"));
    c.method(Fn("refresh_node").arg("self").arg("node", "CloudNode").returns("OPResult"), on_node("refresh_node"));
    c.method(Fn("refresh_node_list")
                 .arg("self")
                 .arg("region", "CloudRegion")
                 .arg("auth", py::none(), "Optional[CloudAuth]")
                 .arg("username", py::none(), "Optional[str]")
                 .returns("OPResult"),
             refresh_node_list);
    // The None defaults let the pass-throughs call this with a region only.
    c.method(Fn("_get_node_manager")
                 .arg("self")
                 .arg("region", "CloudRegion")
                 .arg("auth", py::none(), "Optional[CloudAuth]")
                 .arg("username", py::none(), "Optional[str]")
                 .returns("Union[K8sNodeManager, AWSNodeManager]"),
             get_node_manager_of);
    c.method(Fn("_get_cached_node_manager")
                 .arg("self")
                 .arg("region", "Optional[CloudRegion]")
                 .returns("Optional[Union[K8sNodeManager, AWSNodeManager]]"),
             get_cached_node_manager);
    c.method(Fn("_cache_node_manager").arg("self").arg("region", "CloudRegion").arg("node_manager", "NodeManager"),
             cache_node_manager);
}

}  // namespace hlv::compute_node
