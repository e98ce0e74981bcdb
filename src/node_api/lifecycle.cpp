// Workers' lifecycle through the cloud manager: launch (with the default
// machine-image template when none is chosen), the dry-run check, start,
// stop and terminate.
#include "common/errors.hpp"
#include "node_api/api.hpp"

namespace hlv::node_api {

namespace {

// Wraps the cloud manager's node operations for the Python class, adding default templates,
// waiting, logging and result values. launch_node fills in a missing template, launches, and can
// wait and look the node up again; try_launch_node shares the template step but only asks for a
// trial launch. terminate_node also removes the instance's files after success on AWS. Error
// handling differs: launch_node turns Python exceptions into an error result, while the other
// operations let them reach the caller.
py::object cloud_manager(py::handle self) { return self.attr("cloud_manager"); }

bool needs_gpu(py::handle instance_type_def) { return greater(instance_type_def.attr("gpu_cores"), py::int_(0)); }

// Fills an empty template of the caller's configuration with the default one.
void complete_template(py::handle self, py::handle region, py::handle auth, py::handle type_def, py::handle config) {
    // A template already chosen is kept. Otherwise the default is written into the caller's own
    // object, so it stays there after the call and a later launch with the same configuration
    // reuses it.
    if (truthy(config.attr("instance_template"))) return;
    config.attr("instance_template") = self.attr("_get_default_instance_template")(
        "region"_a = region, "auth"_a = auth, "is_gpu"_a = needs_gpu(type_def));
}

py::object default_instance_template(Args& a) {
    py::object self = a[0], region = a[1], is_gpu = a[3];
    py::object logger = self.attr("logger");
    log_debug(logger, "Loading default instance templates for " + text_of(region));
    const bool development = truthy(self.attr("core_settings").attr("development_settings__use_development_ami"));
    // The third argument is the negated development flag, and only the first item of the returned
    // tuple is used.
    py::tuple listed = cloud_manager(self).attr("list_current_instance_templates")(region, a[2], !development);
    py::object pay_as_you_go = import_attr("halvoracore.cloud_model", "InstanceTemplatePayType").attr("MP_PAYG");
    py::list kept;
    for (py::handle t : listed[0]) {
        // The GPU flag must match both ways: a machine without GPU cores does not get a GPU image,
        // nor the reverse.
        if (!equal(t.attr("is_gpu"), is_gpu)) continue;
        // Outside development only pay-as-you-go images qualify; in development the pay type is
        // ignored.
        if (!development && !equal(t.attr("product_pay_type"), pay_as_you_go)) continue;
        kept.append(t);
    }
    // sorted() is stable also in reverse: of equal dates the one listed first wins.
    py::list newest_first = import_attr("builtins", "sorted")(
        kept, "key"_a = import_attr("operator", "attrgetter")("created_date"), "reverse"_a = true);
    // An empty list must be caught before the first item is taken. The exception becomes an error
    // result under launch_node, but reaches the caller of try_launch_node.
    if (newest_first.empty())
        raise(PyExc_SystemError, "No Default Instance template found. Please select an instance template.");
    py::object chosen = newest_first[0];
    log_debug(logger, "Instance_template_id: " + text_of(chosen.attr("instance_template_id")) + " will be used...");
    return chosen;
}

// self, region, instance_type_def, instance_config, auth, username, wait_until_ready,
// wait_until_cloud_provider_ready, auto_shut_down_minutes, additional_params
py::object launch(Args& a) {
    py::object self = a[0], region = a[1], type_def = a[2], config = a[3], auth = a[4], username = a[5];
    py::object cloud = cloud_manager(self);
    py::tuple launched = cloud.attr("launch_node")(
        "region"_a = region, "auth"_a = auth, "instance_type_def"_a = type_def, "instance_config"_a = config,
        "username"_a = username, "wait_until_cloud_provider_ready"_a = a[7], "auto_shut_down_minutes"_a = a[8],
        "additional_params"_a = a[9]);
    py::object node = launched[0], result = launched[1];
    // The cloud manager's own result is passed on unchanged, so its message survives, with None in
    // place of the node.
    if (!truthy(result.attr("success"))) return py::make_tuple(py::none(), result);
    check(!node.is_none(), "");
    // Without wait_until_ready the node is returned as the launch delivered it, with no claim that
    // it answers yet.
    if (!truthy(a[6])) return py::make_tuple(node, success("Started new Worker"));
    py::object instance_id = node.attr("instance_id");
    // Blocks until the wait ends; false does not abort the launch, it only changes the result
    // below.
    const bool ready = truthy(self.attr("wait_until_node_to_be_ready")(
        "region"_a = region, "auth"_a = auth, "instance_id"_a = instance_id, "username"_a = username,
        "wait_until_cloud_provider_ready"_a = a[7]));
    // The list is refreshed before the lookup, so the returned node reflects the time after the
    // wait. The object from the launch call is dropped, whether or not the worker became ready.
    cloud.attr("refresh_node_list")("region"_a = region, "auth"_a = auth, "username"_a = username);
    node = cloud.attr("find_node_by_instance_id")(instance_id, region);
    // A worker that never answered is no plain success.
    if (!ready) return py::make_tuple(node, warning("Started new Worker, but it did not become ready"));
    return py::make_tuple(node, success("Started new Worker"));
}

py::object launch_node(Args& a) {
    py::object self = a[0];
    try {
        log_debug(self.attr("logger"), "Starting new Worker");
        // Regions that are local containers need no machine image. Mind the order:
        // complete_template takes auth before the type definition, while launch_node receives the
        // type definition second and auth fourth.
        if (!truthy(a[1].attr("is_local_container"))) complete_template(self, a[1], a[4], a[2], a[3]);
        return launch(a);
    } catch (py::error_already_set& e) {
        // Covers the template search, the launch and the wait, so an exception in the wait also
        // returns None for the node even though the launch may have gone through.
        HandledException handled(e);
        log_error(self.attr("logger"), "Could not start new Worker", true);
        return py::make_tuple(py::none(), error_with_exception("Could not start new Worker"));
    }
}

// self, region, auth, instance_type_def, instance_config, wait_until_cloud_provider_ready
py::object try_launch_node(Args& a) {
    py::object self = a[0];
    // Although this is only a trial, the default template is still written into the caller's
    // configuration. There is no test for local containers here, unlike in launch_node.
    complete_template(self, a[1], a[2], a[3], a[4]);
    return cloud_manager(self).attr("try_launching_node")("region"_a = a[1], "auth"_a = a[2],
                                                          "instance_type_def"_a = a[3], "instance_config"_a = a[4],
                                                          "wait_until_cloud_provider_ready"_a = a[5]);
}

py::object start_node(Args& a) {
    py::object self = a[0];
    // The reboot flag changes only the log text here; the cloud manager receives it and acts on
    // it.
    log_debug(self.attr("logger"), std::string(truthy(a[5]) ? "reboot" : "start") + " Worker operation started");
    cloud_manager(self).attr("start_node")("region"_a = a[1], "auth"_a = a[2], "instance_id"_a = a[3],
                                           "wait_until_cloud_provider_ready"_a = a[4], "reboot"_a = a[5]);
    return py::none();
}

py::object stop_node(Args& a) {
    py::object self = a[0];
    log_debug(self.attr("logger"), "Stopping Worker started");
    cloud_manager(self).attr("stop_node")("region"_a = a[1], "auth"_a = a[2], "instance_id"_a = a[3]);
    return py::none();
}

// self, region, auth, instance_id, stop_reason
py::object terminate_node(Args& a) {
    py::object self = a[0], region = a[1], instance_id = a[3];
    py::object logger = self.attr("logger");
    py::object cloud = cloud_manager(self);
    log_debug(logger, "Terminating Worker started instance_id = " + text_of(instance_id));
    // Stays None for Kubernetes regions, where the lookup is skipped and termination goes by
    // instance id alone.
    py::object node = py::none();
    if (!truthy(region.attr("is_k8s"))) {
        // Looked up before termination because the uuid is needed afterwards to delete the files.
        node = cloud.attr("find_node_by_instance_id")(instance_id, region);
        if (node.is_none()) {
            std::string msg = "Could not find Worker with instance " + text_of(instance_id) + " to terminate";
            log_warning(logger, msg);
            // An unknown instance ends as a warning, and the cloud manager is not asked to
            // terminate it.
            return warning(msg);
        }
    }
    py::object result = cloud.attr("terminate_node")("region"_a = region, "auth"_a = a[2],
                                                     "instance_id"_a = instance_id, "stop_reason"_a = a[4]);
    // Files are deleted only once termination has succeeded, so a failed attempt leaves them in
    // place. The None test guards the uuid access.
    if (truthy(result.attr("success")) && truthy(region.attr("is_aws")) && !node.is_none())
        import_attr("halvoracore.node_files", "InstanceFilesManager")().attr("delete_instance_dir")(node.attr("uuid"));
    return result;
}

}  // namespace

void bind_lifecycle(ClassBuilder& c) {
    // Handlers read arguments by position, so the order of these arg calls fixes their indexes:
    // wait_until_ready is a[6] and additional_params a[9]. Inserting an argument in the middle
    // means renumbering launch and launch_node.
    c.method(Fn("launch_node")
                 .arg("self")
                 .arg("region", "CloudRegion")
                 .arg("instance_type_def", "CloudInstanceTypeDef")
                 .arg("instance_config", "CloudInstanceConfig")
                 .arg("auth", py::none(), "Optional[CloudAuth]")
                 .arg("username", py::none(), "Optional[str]")
                 .arg("wait_until_ready", py::bool_(false), "bool")
                 .arg("wait_until_cloud_provider_ready", py::bool_(false), "bool")
                 .arg("auto_shut_down_minutes", py::none(), "Optional[int]")
                 .arg("additional_params", py::none(), "Optional[AdditionalParams]")
                 .returns("Tuple[Optional[CloudNode], OPResult]"),
             launch_node);
    c.method(Fn("try_launch_node")
                 .arg("self")
                 .arg("region", "CloudRegion")
                 .arg("auth", "CloudAuth")
                 .arg("instance_type_def", "CloudInstanceTypeDef")
                 .arg("instance_config", "CloudInstanceConfig")
                 .arg("wait_until_cloud_provider_ready", py::bool_(false), "bool")
                 .returns("OPResult"),
             try_launch_node);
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
    // Registered as a method because complete_template calls it by this name and with these
    // keywords, which also lets a subclass choose another default.
    c.method(Fn("_get_default_instance_template")
                 .arg("self")
                 .arg("region", "CloudRegion")
                 .arg("auth", "Optional[CloudAuth]")
                 .arg("is_gpu", "bool")
                 .returns("InstanceTemplate"),
             default_instance_template);
}

}  // namespace hlv::node_api
