// run_context: where this process runs, from its environment.
#include "common/pyclass.hpp"
#include "run_context/context.hpp"
#include "run_context/environment.hpp"

namespace py = pybind11;
using hlv::Args;
using hlv::Fn;
namespace rc = hlv::run_context;

namespace {

using Getter = py::object (*)(py::handle self);

// A read-only property over a variable, with its value when absent.
void env_property(hlv::ClassBuilder& c, const char* name, const char* variable, py::object fallback) {
    // The getter keeps the variable's name as a bare pointer, so callers must pass text that
    // outlives the class, such as a literal. The fallback applies only when the variable is
    // absent; an empty value is returned as it is.
    c.property(name, [variable, fallback](Args&) { return rc::env_get(variable, fallback); });
}

void add_construction(hlv::ClassBuilder& c) {
    c.method(Fn("__init__").arg("self"), [](Args& a) {
        py::object self = a[0];
        // The facts are fetched through attributes of `self`, so a subclass that overrides one of
        // these underscore methods changes what is stored.
        self.attr("is_k8s") = self.attr("_is_k8s")();
        self.attr("is_container") = self.attr("_is_container")();
        self.attr("is_stateless") = self.attr("_is_stateless")();
        // This must exist before the first read of `jwt_public_key`, which tests it for None to
        // decide whether to decode the key.
        self.attr("_jwt_public_key") = py::none();
        // The hosts and the token are snapshots. Calling either update method again replaces the
        // stored value with the current one from the environment.
        self.attr("_update_k8s_hosts_list")();
        self.attr("_update_refresh_token")();
        return py::none();
    });
    c.static_method(Fn("_is_k8s").returns("bool"), [](Args&) -> py::object { return py::bool_(rc::is_k8s()); });
    c.static_method(Fn("_is_container").returns("bool"),
                    [](Args&) -> py::object { return py::bool_(rc::is_container()); });
    c.method(Fn("_is_stateless").arg("self").returns("bool"),
             [](Args&) -> py::object { return py::bool_(rc::is_stateless()); });
    c.method(Fn("_update_k8s_hosts_list").arg("self"), [](Args& a) {
        a[0].attr("k8s_host_list") = rc::k8s_hosts();
        return py::none();
    });
    c.method(Fn("_update_refresh_token").arg("self"), [](Args& a) {
        a[0].attr("refresh_token") = rc::refresh_token();
        return py::none();
    });
}

void add_properties(hlv::ClassBuilder& c) {
    // Adapts a function that takes the context to the argument-list form the class builder
    // expects; item 0 is `self`.
    auto of_self = [](Getter get) { return [get](Args& a) { return get(a[0]); }; };
    c.property("url_prefix", of_self(rc::url_prefix));
    c.property("is_local_k8s", [](Args& a) -> py::object { return py::bool_(rc::is_local_k8s(a[0])); });
    c.property("is_local_container", [](Args& a) -> py::object {
        py::object is_container = a[0].attr("is_container"), is_k8s = a[0].attr("is_k8s");
        // Kubernetes wins over the container test: a process with both facts set is not a local
        // container. Both are the values stored at construction, not a new look at the
        // environment.
        return py::bool_(py::bool_(is_container) && !py::bool_(is_k8s));
    });
    c.property("is_ec2_ami", [](Args&) -> py::object { return py::bool_(rc::is_ec2_ami()); });
    env_property(c, "primary_network_protocol", "HLV_PRIMARY_PROTOCOL", py::str("https"));
    c.property("default_k8s_host_url", of_self(rc::default_k8s_host_url));
    c.property("internal_k8s_url", of_self(rc::internal_k8s_url));
    c.property("user_email", [](Args&) { return rc::user_email(); });
    c.property("username", of_self(rc::username));
    env_property(c, "k8s_worker_node_instance_id", "K8S_WORKER_NODE_INSTANCE_ID", py::none());
    env_property(c, "k8s_namespace", "HLV_NAMESPACE", py::str("hlv-ns"));
    c.property("distributed_conf_dict", [](Args&) { return rc::distributed_conf_dict(); });
    // Reads the sibling property, so each access decodes the whole configuration again, and a
    // malformed value raises here as well.
    c.property("distributed_worker",
               [](Args& a) -> py::object { return py::bool_(!a[0].attr("distributed_conf_dict").is_none()); });
    // Only None counts as absent, so a variable that is set but empty still makes this true.
    c.property("is_worker",
               [](Args& a) -> py::object { return py::bool_(!a[0].attr("k8s_worker_node_instance_id").is_none()); });
    c.property("running_on_apphost",
               [](Args&) -> py::object { return py::bool_(rc::env_flag("HLV_APPHOST")); });
    env_property(c, "apphost_app_prefix", "HLV_APP_PREFIX", py::str(""));
    env_property(c, "apphost_app_name", "HLV_APP_NAME", py::str(""));
    env_property(c, "apphost_app_version", "HLV_APP_VERSION", py::str(""));
    c.property("apphost_app_id", [](Args&) { return rc::apphost_app_id(); });
    c.property("jwt_public_key", of_self(rc::jwt_public_key));
    env_property(c, "jwt_issuer", "HLV_JWT_ISSUER", py::str(""));
}

}  // namespace

// Importing the module builds the class and creates its one shared instance, `run_context_glbl`.
// The facts stored by `__init__` are therefore fixed at import, and variables meant to affect them
// must be set earlier. The properties still follow later changes, apart from the cached public
// key. `ensure_experiment` in the run tracker takes its default user name from this instance.
PYBIND11_MODULE(run_context, m) {
    hlv::ClassBuilder c(m, "CoreContext");
    add_construction(c);
    add_properties(c);
    m.attr("run_context_glbl") = c.build()();
}
