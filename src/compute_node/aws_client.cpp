// AWSNodeManager: its credentials and user, the SDK session and a new EC2
// client per operation with the retry, proxy and TLS settings.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "compute_node/support.hpp"

namespace hlv::compute_node {

namespace {

// The base class is initialised first with the region, which get_client later reads from self. The
// signature names the general CloudAuth, but only an AWSCloudAuth passes, because create_session
// reads its AWS fields.
py::object init(Args& a) {
    py::object self = a[0], auth = a[2], username = a[3];
    global("NodeManager").attr("__init__")(self, a[1]);
    check(!auth.is_none(), "");
    check(py::isinstance(auth, global("AWSCloudAuth")), "");
    check(!username.is_none(), "");
    self.attr("auth") = auth;
    self.attr("username") = username;
    return py::none();
}

// Every operation opens a session of its own; they share the SDK's loader of
// its packaged service models, which would otherwise be read and parsed anew
// each time (a tenth of the cost of a client).
py::object sdk_core_session() {
    py::module_ module = py::module_::import(module_name);
    // The loader is kept as an attribute of the Python module, so the first call creates it and
    // later calls reuse it.
    if (!hlv::has_attr(module, "_sdk_data_loader")) {
        module.attr("_sdk_data_loader") = import_attr("botocore.loaders", "create_loader")();
    }
    py::object core = import_attr("botocore.session", "Session")();
    // Must happen before boto3 builds a client from this session, since the client takes its
    // service model from the registered loader.
    core.attr("register_component")("data_loader", module.attr("_sdk_data_loader"));
    return core;
}

// A named profile wins: the keys are then not read at all.
py::object create_session(Args& a) {
    py::object auth = a[0];
    py::object session = import_attr("boto3", "Session");
    py::object profile = auth.attr("aws_profile");
    py::object core = sdk_core_session();
    // None and an empty name both count as no profile and lead to the explicit keys below.
    if (!profile.is_none() && truthy(profile)) {
        return session(py::arg("profile_name") = profile, py::arg("botocore_session") = core);
    }
    return session(py::arg("aws_access_key_id") = auth.attr("aws_access_key_id"),
                   py::arg("aws_secret_access_key") = auth.attr("aws_secret_access_key"),
                   py::arg("aws_session_token") = auth.attr("aws_session_token"), py::arg("botocore_session") = core);
}

// Accepts exactly two values, the HTTP and then the HTTPS proxy. Other sizes raise the ValueError
// texts of Python's own tuple unpacking: one value gives "not enough values to unpack (expected 2,
// got 1)".
py::tuple proxy_urls(py::handle settings) {
    py::tuple urls(settings.attr("get_proxy_conf_tuple")());
    if (urls.size() != 2) {
        throw py::value_error(urls.size() < 2 ? "not enough values to unpack (expected 2, got " +
                                                    std::to_string(urls.size()) + ")"
                                              : "too many values to unpack (expected 2)");
    }
    return urls;
}

// Reads the settings anew on each call, so a changed proxy or TLS setting reaches the next
// operation without a new manager object.
py::object get_client(Args& a) {
    py::object self = a[0];
    py::object config_cls = import_attr("botocore.config", "Config");
    py::object settings = self.attr("core_settings");
    py::dict proxies;
    // The setting is phrased as a bypass and the SDK's argument as a check, hence the negation:
    // bypass on gives verify=False.
    const bool verify = !truthy(settings.attr("network__bypass_ssl_verification"));
    if (truthy(settings.attr("proxy_enabled"))) {
        py::tuple urls = proxy_urls(settings);
        proxies["http"] = urls[0];
        proxies["https"] = urls[1];
    }
    py::dict retries;
    // botocore counts retries here and not total tries, so 1 allows the first request and one
    // repeat.
    retries["max_attempts"] = 1;
    retries["mode"] = "standard";
    py::object config = config_cls(py::arg("retries") = retries, py::arg("proxies") = proxies);
    // Held until the function returns, so it covers both the session and the client. The client is
    // used by the caller after the lock is released.
    TimedLock held(global("aws_node_manager_client_lock"));
    // Called through self and not directly, so a subclass or a test that replaces _create_session
    // is respected.
    py::object session = self.attr("_create_session")(self.attr("auth"));
    return session.attr("client")("ec2", py::arg("region_name") = self.attr("region").attr("name"),
                                  py::arg("config") = config, py::arg("verify") = verify);
}

}  // namespace

void add_aws_client(ClassBuilder& c) {
    c.method(Fn("__init__").arg("self").arg("region", "CloudRegion").arg("auth", "CloudAuth").arg("username", "str"),
             init);
    c.static_method(Fn("_create_session").arg("auth", "AWSCloudAuth").returns("Session"), create_session);
    c.method(Fn("_get_client").arg("self").returns("BaseClient"), get_client);
}

}  // namespace hlv::compute_node

namespace hlv::compute_node {

// Each add_ function contributes its own group of methods to the one builder, and build() comes
// last, once they are all registered. The order of the two base classes sets Python's lookup
// order, with node_manager searched first.
void bind_aws_node_manager(py::module_& m, py::object node_manager, py::object key_pair_manager) {
    ClassBuilder c(m, "AWSNodeManager", py::make_tuple(node_manager, key_pair_manager));
    // Kept as a class attribute because the launch code reads it through self when it looks up the
    // group for a dry run.
    c.attr("halvora_security_group_name", py::str("halvora-security-group"));
    add_aws_client(c);
    add_aws_templates(c);
    add_aws_launch(c);
    add_aws_lifecycle(c);
    add_aws_key_pairs(c);
    add_aws_security_group(c);
    c.build();
}

}  // namespace hlv::compute_node
