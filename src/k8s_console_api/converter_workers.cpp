// Worker pods, worker sizes and worker images of the console into the cloud
// model's nodes, instance types and instance templates.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "k8s_console_api/converter_parts.hpp"

namespace hlv::k8s_console_api {

namespace {

// Without a launch configuration (a listed worker) the node's configuration
// names only the image the pod runs.
py::object pod_instance_config(py::handle pod, py::handle region, py::object instance_config) {
    // A configuration given by the caller is returned untouched, and the pod's container_image is
    // then neither needed nor looked at.
    if (!instance_config.is_none()) return instance_config;
    check(has_key(pod, "container_image"), "");
    py::object templ = cloud_model("InstanceTemplate")(py::arg("instance_template_id") = py::str(pod["container_image"]),
                                                       py::arg("region") = region);
    return cloud_model("CloudInstanceConfig")(py::arg("instance_template") = templ);
}

// Builds the node from the pod record, with the address taken from the region's k8s_config. The
// nested worker size and the state go through the sibling conversions on self, so overrides of
// those apply here as well.
py::object pod_to_node(py::handle self, py::handle pod, py::handle port, py::handle region, py::handle access_tokens,
                       py::object instance_config, py::handle additional_params) {
    // display_name wins when present, but name is read first and so must exist in either case.
    py::object name = pod["name"];
    if (has_key(pod, "display_name")) name = pod["display_name"];
    instance_config = pod_instance_config(pod, region, std::move(instance_config));
    check(has_key(pod, "instance_id"), "");
    // Turned to text once and used for both instance_id and uuid, so the two are equal for every
    // node built here.
    py::str instance_id(pod["instance_id"]);
    py::object size = self.attr("convert_worker_node_type_dict_to_instance_type")(pod["wn_type"]);
    return cloud_model("K8sCloudNode")(
        py::arg("region") = region, py::arg("instance_id") = instance_id, py::arg("instance_type_def") = size,
        py::arg("uuid") = instance_id, py::arg("name") = name,
        py::arg("dns_address") = region.attr("k8s_config").attr("host_dns"), py::arg("port") = port,
        py::arg("access_tokens") = access_tokens,
        py::arg("state") = self.attr("convert_pod_state_to_node_state")(pod["state"]),
        py::arg("instance_config") = instance_config, py::arg("additional_params") = additional_params);
}

// float(value): numeric text is parsed, null raises TypeError.
py::object number(py::object value) { return py::float_(value); }

// name, cpu_cores and memory_gb are required. The two sizes become floats, so "4" and 4 both give
// 4.0. Power, discount, disk, network and the two lists are not read from the record and get fixed
// neutral values.
py::object size_to_instance_type(py::handle size) {
    // The 0.0 applies only when the key is absent; otherwise the console's value is handed on
    // without conversion.
    py::object gpus = optional_value(size, "gpus", py::float_(0.0));
    bool is_default = has_key(size, "default") && flag(size["default"]);
    bool distributed = has_key(size, "distributed") && flag(size["distributed"]);
    py::object instance_type = size["name"];
    py::object cpu_cores = number(size["cpu_cores"]);
    py::object memory_gb = number(size["memory_gb"]);
    return cloud_model("CloudInstanceTypeDef")(
        py::arg("cloud") = "k8s", py::arg("instance_type") = instance_type, py::arg("power") = 0.0,
        py::arg("cpu_cores") = cpu_cores, py::arg("memory_gb") = memory_gb, py::arg("gpu_cores") = gpus,
        py::arg("local_ssd") = py::none(), py::arg("network") = py::none(), py::arg("instance_family_list") = py::list(),
        py::arg("available_regions") = py::list(), py::arg("discount") = 0.0, py::arg("default") = is_default,
        py::arg("distributed") = distributed);
}

// The script travels as base64 of UTF-8 text: "ZWNobw==" gives "echo". A missing, null or empty
// entry gives "". Bytes that are not valid UTF-8 raise UnicodeDecodeError.
py::object startup_script(py::handle image) {
    if (!has_key(image, "startup_script_b64") || !truthy(image["startup_script_b64"])) return py::str("");
    py::object raw = import_attr("base64", "b64decode")(image["startup_script_b64"]);
    return raw.attr("decode")("utf-8");
}

// The image URL up to its first colon, for an image without a name.
py::object image_name(py::handle image, const py::str& url) {
    // The presence of the key decides, so a name that is present but empty is still used. Without
    // one, "repo/worker:1.2" gives "repo/worker", and a URL without a colon is returned whole.
    if (has_key(image, "name")) return py::str(image["name"]);
    return url.attr("split")(":", 1)[py::int_(0)];
}

// url, version, min_app_version and rec_app_version must be in the record, and a missing one
// raises KeyError. Name, description, order and script have fallbacks.
py::object image_to_template(py::handle image, py::handle region) {
    py::object script = startup_script(image);
    py::object order = optional_value(image, "order", py::int_(-1000000));
    py::str url(image["url"]);
    // On text has_key is a substring test over the whole URL, tag included: "repo/worker-gpu:1.2"
    // and "repo/worker:1.2-gpu" both count as GPU images.
    bool is_gpu = has_key(url, "-gpu");
    py::object name = image_name(image, url);
    py::object description = has_key(image, "description") ? py::str(image["description"]) : py::str("");
    // created_date is the local time of this conversion, not something the console sent, so
    // converting the same image twice gives two different dates.
    return cloud_model("InstanceTemplate")(
        py::arg("instance_template_id") = url, py::arg("region") = region, py::arg("name") = name,
        py::arg("product_pay_type") = cloud_model("InstanceTemplatePayType").attr("DEV"),
        py::arg("created_date") = import_attr("datetime", "datetime").attr("now")(), py::arg("is_gpu") = is_gpu,
        py::arg("version") = image["version"], py::arg("min_app_version") = image["min_app_version"],
        py::arg("rec_app_version") = image["rec_app_version"], py::arg("startup_script") = script,
        py::arg("order") = order, py::arg("description") = description);
}

}  // namespace

// The positions in `a` follow the order of the arg() calls. pod_to_node receives all seven, and an
// instance_config left at None makes pod_instance_config build one from the pod's image.
void add_worker_conversions(ClassBuilder& c) {
    c.method(Fn("convert_pod_dict_to_compute_node")
                 .arg("self")
                 .arg("pod", "dict")
                 .arg("port", "int")
                 .arg("region", "K8sRegion")
                 .arg("access_tokens", "K8sTokenManager")
                 .arg("instance_config", py::none(), "Optional[CloudInstanceConfig]")
                 .arg("additional_params", py::none(), "Optional[AdditionalParams]")
                 .returns("K8sCloudNode"),
             [](Args& a) { return pod_to_node(a[0], a[1], a[2], a[3], a[4], a[5], a[6]); });
    // Static, yet pod_to_node calls it through self; Python allows that and passes no extra
    // argument.
    c.static_method(Fn("convert_pod_state_to_node_state").arg("pod_state", "str").returns("NodeState"),
                    [](Args& a) { return cloud_model("NodeState").attr("from_k8s_value")(a[0]); });
    c.static_method(
        Fn("convert_worker_node_type_dict_to_instance_type").arg("wn_type_dict", "dict").returns("CloudInstanceTypeDef"),
        [](Args& a) { return size_to_instance_type(a[0]); });
    c.static_method(Fn("convert_worker_node_template_dict_to_instance_template")
                        .arg("wn_template_dict", "dict")
                        .arg("region", "K8sRegion")
                        .returns("InstanceTemplate"),
                    [](Args& a) { return image_to_template(a[0], a[1]); });
}

}  // namespace hlv::k8s_console_api
