// The three kinds of worker node: the local container the code runs in, an
// AWS instance, and a Kubernetes pod reached through the console.
#include "cloud_model/node_parts.hpp"
#include "cloud_model/region_support.hpp"
#include "cloud_model/tables.hpp"
#include "common/errors.hpp"

namespace hlv::cloud_model {

namespace {

using namespace pybind11::literals;

py::object environ() { return model_global("os").attr("environ"); }

// ------------------------------------------------------------ local container

py::object init_local_node(Args& a) {
    // The slots here differ from the base class: use_proxy sits at 9 and there is no instance
    // profile or key pair, which are left to the base defaults.
    py::object self = a[0], region = a[1], instance_id = a[2], type_def = a[3];
    if (!truthy(region)) region = model_global("CloudRegions").attr("find")(local_container_cloud, local_container_region_name);
    // This must happen before the base initialiser, which would otherwise fill the gap with the
    // AWS placeholder.
    if (!truthy(type_def)) type_def = model_global("CloudInstances").attr("find")(local_container_cloud, local_container_instance_type);
    // The worker's own id comes from its environment; an empty id is kept.
    if (instance_id.is_none()) instance_id = environ().attr("get")("K8S_WORKER_NODE_INSTANCE_ID");
    // Reached when the variable is not set. Nodes compare by instance id, so two local nodes that
    // both fall back to "localhost" are equal.
    if (instance_id.is_none()) instance_id = py::str("localhost");
    super_of("LocalCloudNode", self)
        .attr("__init__")("region"_a = region, "instance_id"_a = instance_id, "instance_type_def"_a = type_def,
                          "uuid"_a = a[4], "name"_a = a[5], "dns_address"_a = a[6], "port"_a = a[7],
                          "state"_a = a[8], "instance_config"_a = a[10], "additional_params"_a = a[11]);
    // This and the port change below must follow the base initialiser, which stores the caller's
    // port and would overwrite the internal one.
    self.attr("use_proxy") = a[9];
    // Without the proxy each worker process is reached at its own internal port.
    if (!truthy(a[9])) self.attr("port") = model_global("SysCmd").attr("INTERNAL_PORT_RANGE_BEGIN");
    return py::none();
}

// ------------------------------------------------------------ AWS instance

py::object init_aws_node(Args& a) {
    // A region of another cloud is refused before any field is set; the message is empty.
    check(equal(a[1].attr("cloud"), py::str("AWS")), "");
    // AWS nodes take no port, so the base class default applies. Keywords are needed because state
    // is slot 7 here but slot 8 in the base.
    super_of("AWSCloudNode", a[0])
        .attr("__init__")("region"_a = a[1], "instance_id"_a = a[2], "instance_type_def"_a = a[3], "uuid"_a = a[4],
                          "name"_a = a[5], "dns_address"_a = a[6], "state"_a = a[7],
                          "instance_profile_name"_a = a[8], "key_pair_name"_a = a[9], "instance_config"_a = a[10],
                          "additional_params"_a = a[11]);
    return py::none();
}

// ------------------------------------------------------------ Kubernetes pod

py::object init_k8s_node(Args& a) {
    // The access tokens occupy slot 7, so port and everything after it sit one place later than in
    // the base class: port is a[8], state a[9].
    super_of("K8sCloudNode", a[0])
        .attr("__init__")("region"_a = a[1], "instance_id"_a = a[2], "instance_type_def"_a = a[3], "uuid"_a = a[4],
                          "name"_a = a[5], "dns_address"_a = a[6], "port"_a = a[8], "state"_a = a[9],
                          "instance_profile_name"_a = a[10], "key_pair_name"_a = a[11], "instance_config"_a = a[12],
                          "additional_params"_a = a[13]);
    // None is accepted here; a node without a token manager works until it is asked for a token.
    a[0].attr("access_tokens") = a[7];
    return py::none();
}

py::object jwt_access_token(Args& a) {
    py::object tokens = a[0].attr("access_tokens");
    check(!tokens.is_none(), "k8s Worker manager does not have a token manager but was asked for a token");
    // The argument is handed on unchanged, and the token manager decides which token to return.
    return tokens.attr("get_access_token")(a[1]);
}

}  // namespace

void add_node_kind_bodies(Bodies& bodies) {

    bodies["LocalCloudNode.__init__"] = init_local_node;
    bodies["LocalCloudNode.is_free_tier"] = answer_false;
    bodies["LocalCloudNode.is_local_container"] = answer_true;
    // Kubernetes sets this variable in its pods. Only its presence counts, even with an empty
    // value, and it is looked up on each call. When it is there, can_start, can_stop and
    // can_reboot are false for the local container.
    bodies["LocalCloudNode.is_k8s"] = [](Args&) {
        return as_bool(contains(environ(), py::str("KUBERNETES_SERVICE_HOST")));
    };

    bodies["AWSCloudNode.__init__"] = init_aws_node;
    // The answer comes from the instance type, which counts only AWS t3.micro as free tier; the
    // placeholder type, an m5.large, therefore gives false.
    bodies["AWSCloudNode.is_free_tier"] = [](Args& a) -> py::object {
        return a[0].attr("instance_type_def").attr("is_free_tier");
    };
    bodies["AWSCloudNode.is_aws_ami"] = answer_true;

    bodies["K8sCloudNode.__init__"] = init_k8s_node;
    bodies["K8sCloudNode.is_free_tier"] = answer_false;
    // This answer is also what makes unless_k8s_and refuse start, stop and reboot for pods.
    bodies["K8sCloudNode.is_k8s"] = answer_true;
    bodies["K8sCloudNode.get_jwt_access_token"] = jwt_access_token;
}

}  // namespace hlv::cloud_model
