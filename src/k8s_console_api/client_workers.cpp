// The workers of a region: list, launch, terminate, and the console's
// counter that numbers new workers.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "k8s_console_api/client.hpp"

namespace hlv::k8s_console_api {

namespace {

// A worker is reached at its console's address: the port that address names,
// else its scheme's.
py::object node_port(py::handle self) {
    py::object conf = self.attr("region").attr("k8s_config");
    // urlsplit finds a host and port only after a double slash, so one is put in front.
    // "console:8443" gives 8443; plain "console" names no port and gives 443 with ssl, else 80.
    py::object address = py::str("//") + py::str(conf.attr("host_dns"));
    py::object named = import_attr("urllib.parse", "urlsplit")(address).attr("port");
    if (!named.is_none()) return named;
    return py::int_(conf.attr("ssl").cast<bool>() ? 443 : 80);
}

// Gathers the keyword arguments for the converter, for listed and launched workers alike.
// instance_config is left out when it is none, whereas additional_params is passed even then.
py::object build_node(py::handle self, py::handle pod, py::handle instance_config, py::handle additional_params) {
    py::dict kw;
    kw["pod"] = pod;
    kw["port"] = node_port(self);
    kw["region"] = self.attr("region");
    kw["access_tokens"] = self.attr("k8s_token_manager");
    if (!instance_config.is_none()) kw["instance_config"] = instance_config;
    kw["additional_params"] = additional_params;
    return converter(self, "convert_pod_dict_to_compute_node")(**kw);
}

py::object get_cloud_nodes(Args& a) {
    py::object self = a[0];
    py::object params_cls = import_attr("halvoracore.cloud_model", "AdditionalParams");
    return call_list(self, api_url(self, py::str("workernode/workernode/")), "Could not list Workers",
                     [&](py::handle pod) {
                         // A listed worker has no launch call to take its parameters from, so they
                         // are rebuilt from the record when it carries them. No instance
                         // configuration is known here, hence the none below.
                         py::object params = pod.contains("additional_params_dict")
                                                 ? params_cls(pod["additional_params_dict"])
                                                 : py::none();
                         return build_node(self, pod, py::none(), params);
                     });
}

// Launch parameters travel as base64 of their JSON text.
py::str encode_params(py::handle additional_params) {
    py::object text = json_dumps(additional_params.attr("to_dict")());
    // b64encode works on bytes and returns bytes, so the text is encoded before and decoded after.
    // The JSON text {"a": 1} travels as eyJhIjogMX0=.
    py::object b64 = import_attr("base64", "b64encode")(text.attr("encode")("utf-8"));
    return b64.attr("decode")("ascii");
}

// A proxy address as it may be logged: without user name and password.
py::object without_credentials(py::handle proxies) {
    if (proxies.is_none()) return py::none();
    py::dict shown;
    py::object split = import_attr("urllib.parse", "urlsplit");
    for (auto item : py::reinterpret_borrow<py::dict>(proxies)) {
        py::object parts = split(py::str(item.second));
        py::dict kw;
        kw["netloc"] = parts.attr("netloc").attr("rpartition")("@")[py::int_(2)];
        shown[item.first] = import_attr("urllib.parse", "urlunsplit")(parts.attr("_replace")(**kw));
    }
    return shown;
}

void log_launch(py::handle self, const py::object& url, const Form& form) {
    // Works on a copy, since removing additional_params from the form itself would drop it from
    // the request that launch_node sends next.
    py::dict shown = form.fields.attr("copy")();
    if (shown.contains("additional_params")) shown.attr("pop")("additional_params");
    // The settings are unpacked by position: the first entry holds the proxies, the second the
    // verify setting.
    auto settings = py::tuple(py::iter(
        import_attr("halvoracore.core_settings", "core_settings_glbl").attr("get_requests_proxy_settings")()));
    py::str line = py::str("Launching worker with api: {} \nrequest: {} \nproxies: {} verify: {}")
                       .format(url, shown, without_credentials(settings[0]), settings[1]);
    logger(self).attr("debug")(line);
}

// Starts a worker in a fixed order: name it, check the template, fill the form, log it, then post.
// On the way back the caller's own config and params go into the node together with the console's
// answer, where get_cloud_nodes has only the record.
py::object launch_node(Args& a) {
    py::object self = a[0], type_def = a[1], config = a[2], minutes = a[3], params = a[4];
    // The generated name is written into the caller's config, so a later launch with the same
    // object keeps it and asks for no new number. A counter of 12 gives "Worker-12".
    if (config.attr("name").is_none()) {
        py::object number = self.attr("get_new_worker_counter")();
        config.attr("name") = py::str("Worker-") + py::str(number);
    }
    py::object url = api_url(self, py::str("workernode/workernode/"));
    py::object template_ = config.attr("instance_template");
    // Must come before the form is filled, which reads instance_template_id from the template.
    check(!template_.is_none(), "");
    Form form;
    form.add("container_image", template_.attr("instance_template_id"))
        .add("display_name", config.attr("name"))
        .add("worker_node_type", type_def.attr("instance_type"));
    // Both none and 0 leave the field out; 30 is sent as the text "30".
    if (!minutes.is_none() && py::bool_(minutes)) form.add("auto_shut_down_minutes", py::str(minutes));
    if (!params.is_none()) form.add("additional_params", encode_params(params));
    log_launch(self, url, form);
    return call_pair(self, Call{"post", url, form.fields}, "Could not start a new Worker.",
                     [&](py::object response) {
                         logger(self).attr("debug")("Launching worker api response is ok");
                         return build_node(self, response.attr("json")(), config, params);
                     });
}

py::object terminate_node(Args& a) {
    py::object self = a[0], instance_id = a[1], reason = a[2];
    // None and an empty reason both become api_requested. Spaces are then removed rather than
    // replaced, so "idle too long" is sent as idletoolong.
    if (reason.is_none() || !py::bool_(reason)) reason = py::str("api_requested");
    reason = reason.attr("replace")(" ", "");
    py::str part = py::str("workernode/workernode/{}/?stop_reason={}").format(path_piece(instance_id),
                                                                              path_piece(reason));
    return call_result(self, Call{"delete", api_url(self, part)}, "Could not terminate Worker.");
}

py::object warn(py::handle self, py::object text, bool with_error = false) {
    py::dict kw;
    // exc_info makes Python's logging append the exception being handled, so with_error belongs in
    // a caller that is handling one.
    if (with_error) kw["exc_info"] = py::bool_(true);
    logger(self).attr("warning")(text, **kw);
    return py::none();
}

// Never fails: without a number from the console a random one names the worker.
py::object get_new_worker_counter(Args& a) {
    py::object self = a[0];
    try {
        // Uses send directly instead of the call helpers because the caller wants a bare number,
        // not a result object. A refused request and an answer without new_counter are logged and
        // fall through to the random number at the end.
        py::object response = send(self, Call{"get", api_url(self, py::str("workernode/worker-counter/"))});
        if (!is_ok(response)) {
            warn(self, py::str("Issue getting new worker counter: ") + py::str(response.attr("text")));
        } else {
            py::object body = response.attr("json")();
            if (body.contains("new_counter"))
                return py::module_::import("builtins").attr("int")(body["new_counter"]);
            warn(self, py::str("new_counter not found ins response while getting new worker counter"));
        }
    } catch (py::error_already_set& e) {
        // Declared before the warning so that it is still in scope while the exception is logged.
        HandledException scope(e);
        warn(self, py::str("Issue getting new worker counter"), true);
    }
    // randint includes both ends, so the number lies between 10000 and 100000. It is drawn without
    // asking the console, so it may repeat one already in use.
    return import_attr("random", "randint")(10000, 100000);
}

}  // namespace

// launch_node reaches get_new_worker_counter by the Python name registered here, so a rename has
// to be made in both places.
void add_worker_calls(ClassBuilder& cls) {
    cls.method(Fn("get_cloud_nodes").arg("self").returns("Tuple[List[K8sCloudNode], OPResult]"), get_cloud_nodes);
    cls.method(Fn("launch_node")
                   .arg("self")
                   .arg("instance_type_def", "CloudInstanceTypeDef")
                   .arg("instance_config", "CloudInstanceConfig")
                   .arg("auto_shut_down_minutes", py::none(), "Optional[int]")
                   .arg("additional_params", py::none(), "Optional[AdditionalParams]")
                   .returns("Tuple[Optional[K8sCloudNode], OPResult]"),
               launch_node);
    cls.method(Fn("terminate_node")
                   .arg("self")
                   .arg("instance_id", "str")
                   .arg("stop_reason", py::none(), "Optional[str]")
                   .returns("OPResult"),
               terminate_node);
    cls.method(Fn("get_new_worker_counter").arg("self").returns("int"), get_new_worker_counter);
}

}  // namespace hlv::k8s_console_api
