/*
 * Works out the facts behind the context object from environment variables and, for the EC2 test,
 * from a marker file. Functions without a `self` parameter depend on the process surroundings
 * alone. Those with one read other members back through Python attributes, so they see the values
 * stored on the object at construction or given by its properties. That makes the order matter:
 * `is_k8s` and `k8s_host_list` must be set before the URL functions and `is_local_k8s` run.
 */
#include "run_context/context.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "run_context/environment.hpp"

namespace hlv::run_context {

namespace {

// Deployment facts of the platform.
constexpr const char* local_k8s_host = "localhost";
constexpr const char* service_domain = ".svc.cluster.local";
constexpr const char* placeholder_email = "unknown@halvora.ai";
constexpr const char* default_username = "halvora_ai";
constexpr const char* ec2_marker = "/home/ubuntu/.halvora/is_ec2";

bool truthy(py::handle value) {
    const int result = PyObject_IsTrue(value.ptr());
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

py::object username_from_environment(py::handle self) {
    py::object name = env_get("HLV_USERNAME");
    // An empty HLV_USERNAME is treated like an unset one and falls through to the e-mail.
    if (!name.is_none() && truthy(name)) return name;
    py::object email = self.attr("user_email");
    if (truthy(email)) return email.attr("partition")("@")[py::int_(0)];
    return py::str(default_username);
}

}  // namespace

bool is_k8s() { return env_has("KUBERNETES_SERVICE_HOST"); }

bool is_container() { return env_has("CONTAINER_RUNNING") || env_has("container") || env_has("CONTAINER"); }

bool is_stateless() { return env_flag("HLV_CORE_STATELESS"); }

py::list k8s_hosts() {
    py::list hosts;
    py::object value = env_get("HLV_K8S_HOSTS");
    if (value.is_none()) return hosts;
    for (py::handle piece : value.attr("split")(",")) {
        py::object host = piece.attr("lower")().attr("strip")();
        // Drops blanks left by stray commas: " Host-A, ,b" gives ["host-a", "b"]. An unset
        // variable gives an empty list, not None.
        if (truthy(host)) hosts.append(host);
    }
    return hosts;
}

py::object refresh_token() { return env_get("HLV_API_TOKEN"); }

py::object url_prefix(py::handle self) {
    if (!truthy(self.attr("is_k8s"))) return py::str("/");
    py::object instance_id = self.attr("k8s_worker_node_instance_id");
    // Inside Kubernetes the instance id is required. Without it this raises AssertionError or,
    // when assertions are off, the concatenation below raises TypeError. With id "7" the result is
    // "/wn/7/".
    if (instance_id.is_none() && assertions_enabled()) {
        PyErr_SetNone(PyExc_AssertionError);
        throw py::error_already_set();
    }
    return py::str("/wn/") + instance_id + py::str("/");
}

bool is_local_k8s(py::handle self) {
    if (!truthy(self.attr("is_k8s"))) return false;
    // This is a substring test on each entry, so "localhost:8443" matches too. The entries were
    // lower-cased when the list was built.
    for (py::handle host : self.attr("k8s_host_list"))
        if (truthy(host.attr("__contains__")(local_k8s_host))) return true;
    return false;
}

bool is_ec2_ami() { return py::module_::import("os.path").attr("exists")(ec2_marker).cast<bool>(); }

py::object default_k8s_host_url(py::handle self) {
    if (!truthy(self.attr("is_k8s"))) return py::none();
    py::object scheme = self.attr("primary_network_protocol");
    // The first listed host is the default. Inside Kubernetes the list must not be empty, or the
    // index raises IndexError.
    return scheme + py::str("://") + self.attr("k8s_host_list")[py::int_(0)];
}

py::object internal_k8s_url(py::handle self) {
    py::object name_space = self.attr("k8s_namespace");
    return py::str("http://hlv-svc-console.") + name_space + py::str(service_domain) +
           py::str(":8000");
}

py::object user_email() { return env_get("HLV_USER_EMAIL", py::str(placeholder_email)); }

py::object username(py::handle self) {
    try {
        return username_from_environment(self);
    } catch (py::error_already_set& e) {
        // A Python error during the look-up is printed and replaced by the default name, so
        // reading the property does not fail because of it.
        print_err("Could not get username. " + py::str(e.value()).cast<std::string>());
        return py::str(default_username);
    }
}

py::object distributed_conf_dict() {
    py::object value = env_get("HLV_DISTRIBUTED_CONF");
    // Unset and empty both mean no distributed configuration; any other value must decode to valid
    // JSON or the access raises.
    if (value.is_none() || !truthy(value)) return py::none();
    return json_loads(decode_base64_text(value));
}

py::object apphost_app_id() {
    py::object value = env_get("HLV_APP_ID");
    // Unset gives None, but a value that is present must parse as a base 10 integer; an empty one
    // raises ValueError.
    if (value.is_none()) return value;
    return py::module_::import("builtins").attr("int")(value, 10);
}

py::object jwt_public_key(py::handle self) {
    // The decoded key is kept on the context, so later changes to the variable go unnoticed. A
    // missing key is not remembered: each access raises until the variable is set.
    py::object cached = self.attr("_jwt_public_key");
    if (!cached.is_none()) return cached;
    py::object value = env_get("HLV_JWT_PUBLIC_KEY");
    if (value.is_none()) raise(PyExc_SystemError, "HLV_JWT_PUBLIC_KEY os env key not defined");
    py::object key = decode_base64_text(value);
    self.attr("_jwt_public_key") = key;
    return key;
}

}  // namespace hlv::run_context
