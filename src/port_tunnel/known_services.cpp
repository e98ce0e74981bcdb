// Known services on a worker: the health check that fits the kind of worker,
// starting a service (with a tunnel to it on AWS) and waiting until it answers.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "port_tunnel/port_tunnel.hpp"

namespace hlv::port_tunnel {

namespace {

constexpr double kWaitPauseSec = 3;

bool is(py::handle node, const char* kind) { return py::bool_(node.attr(kind)); }

py::object tunnel_class() { return hlv::import_attr("halvoracore.port_tunnel", "TCPTunnel"); }

bool self_starting(py::handle self, py::handle svc_name) {
    return py::bool_(self.attr("SELF_STARTING_SERVICES").attr("__contains__")(svc_name));
}

void log_skip(py::handle self, py::handle svc_name) {
    self.attr("logger").attr("info")(
        py::str("Skipping to start service {} on Worker since we expect it running already").format(svc_name));
}

// Looks for the tunnel that matches both the node's instance and the service; the first match
// decides. No tunnel counts as unhealthy, with -1 for the port.
py::tuple aws_health(py::handle self, py::handle svc_name, py::handle node, bool need_http) {
    for (py::handle tunnel : self.attr("port_tunnel_list")) {
        if (!py::object(tunnel.attr("instance_id")).equal(node.attr("instance_id")) ||
            !py::object(tunnel.attr("svc_name")).equal(py::reinterpret_borrow<py::object>(svc_name))) {
            continue;
        }
        // The result is also stored on the tunnel, under the attribute that the keep-alive loop
        // sets, so both show the latest test.
        tunnel.attr("healthy_connection") =
            py::bool_(tunnel.attr(need_http ? "test_http_connection" : "test_tcp_connection")());
        return py::make_tuple(tunnel.attr("healthy_connection"), tunnel.attr("local_port"));
    }
    return py::make_tuple(false, -1);
}

// Tests over HTTP whatever the caller needs, since the service is reached by an external URL and
// not through a tunnel. The port returned is the node's own.
py::tuple k8s_health(py::handle svc_name, py::handle node, py::handle url_suffix) {
    py::object url = tunnel_class().attr("generate_ext_svc_url")(
        py::arg("svc_name") = svc_name, py::arg("node") = node, py::arg("url_suffix") = url_suffix,
        py::arg("token_auth_required") = false);
    py::object headers = py::none();
    // Names that begin with `jupyter` are tested without a header. Others carry the node's token
    // if it gives one, and an empty token leaves the header out too.
    if (!py::bool_(svc_name.attr("startswith")("jupyter"))) {
        py::object token = node.attr("get_jwt_access_token")();
        if (py::bool_(token)) {
            py::dict bearer;
            bearer["Authorization"] = py::str("Bearer ") + token;
            headers = bearer;
        }
    }
    return py::make_tuple(remote_http_test(url, headers), node.attr("port"));
}

// Picks the port on which the caller will reach the service. On AWS it is the local end of a
// tunnel, either taken over from a singleton's former tunnel or newly found; containers and
// Kubernetes use the fixed default port of the service.
py::object local_port_for(py::handle self, py::handle svc_name, py::handle node, py::handle singleton) {
    if (is(node, "is_aws_ami")) {
        py::object taken = truthy(singleton) ? self.attr("_kill_existing_tunnel_for_singleton_svc")(
                                                      py::arg("svc_name") = svc_name, py::arg("node") = node)
                                                : py::object(py::int_(-1));
        // Zero or less means that no tunnel was replaced, and this includes the -1 used when the
        // service is no singleton.
        if (py::int_(taken).cast<long>() > 0) return taken;
        return self.attr("_find_port")(svc_name);
    }
    if (is(node, "is_local_container") || is(node, "is_k8s")) return core_def("EXT_SVC_DEFAULT_PORTS")[svc_name];
    hlv::raise(PyExc_NotImplementedError, "Using external service on this type of Worker is not supported yet");
}

py::object start_request(py::handle self, py::handle svc_name, py::object port, py::handle auto_start,
                         py::handle singleton) {
    py::dict kw;
    kw["svc_name"] = svc_name;
    kw["port"] = port;
    kw["dark_mode"] = self.attr("dark_mode");
    kw["auto_start_after_failure"] = auto_start;
    kw["singleton_service_per_node"] = singleton;
    return hlv::import_attr("halvoracore.wire_messages", "StartExtSvcRequest")(**kw);
}

void add_tunnel_to(py::handle self, py::handle svc_name, py::handle node, py::handle remote_port,
                   py::handle local_port) {
    // The key files are looked up by the node's `uuid`, but the tunnel is registered under
    // `instance_id`, which is what `aws_health` compares later.
    py::tuple paths =
        hlv::import_attr("halvoracore.node_files", "InstanceFilesManager")().attr("get_certificate_full_paths")(
            node.attr("uuid"));
    self.attr("add_port_tunnel")(py::arg("svc_name") = svc_name, py::arg("instance_id") = node.attr("instance_id"),
                                 py::arg("host_dns") = node.attr("dns_address"), py::arg("key_path") = paths[2],
                                 py::arg("remote_port") = remote_port, py::arg("local_port") = local_port);
}

}  // namespace

// Chooses the test by the kind of worker and returns whether the service answers, together with
// its port. An error during a test counts as unhealthy, so callers can poll this without handling
// exceptions.
py::tuple service_health(py::handle self, py::handle svc_name, py::handle node, py::handle url_suffix,
                         py::handle need_http_connection) {
    try {
        const bool need_http = truthy(need_http_connection);
        if (is(node, "is_aws_ami")) return aws_health(self, svc_name, node, need_http);
        if (is(node, "is_local_container")) {
            py::object port = core_def("EXT_SVC_DEFAULT_PORTS")[svc_name];
            return py::make_tuple(need_http ? http_test(port) : tcp_test(port), port);
        }
        if (is(node, "is_k8s")) return k8s_health(svc_name, node, url_suffix);
    } catch (py::error_already_set& e) {
        // KeyboardInterrupt and SystemExit do not derive from Exception, so they pass through and
        // can still stop a waiting caller.
        if (!e.matches(PyExc_Exception)) throw;
    }
    // Reached after a swallowed error and also for a kind of worker that none of the branches
    // knows.
    return py::make_tuple(false, -1);
}

// Asks the worker to start the service and returns the local port with the options from the reply.
// A service expected to run by itself gets -1 and None, and nothing is sent.
py::tuple start_service(py::handle self, py::handle svc_name, py::handle node, py::handle auto_start_after_failure,
                        py::handle singleton_service_per_node) {
    if (self_starting(self, svc_name)) {
        log_skip(self, svc_name);
        return py::make_tuple(-1, py::none());
    }
    // Has to come before the request, which carries the port. On AWS this step may already end a
    // singleton's old tunnel, so a start that fails afterwards does not bring that one back.
    py::object local_port = local_port_for(self, svc_name, node, singleton_service_per_node);
    py::object request = start_request(self, svc_name, local_port, auto_start_after_failure, singleton_service_per_node);
    py::object reply = hlv::import_attr("halvoracore.node_api", "node_api_glbl")
                           .attr("get_response")(py::arg("node") = node, py::arg("process_id") = 0,
                                                 py::arg("request") = request);
    // A reply without `op_result` is treated like one where it is None, and both fail the check
    // below.
    py::object result = py::getattr(reply, "op_result", py::none());
    hlv::check(!result.is_none(), "");
    if (!py::bool_(result.attr("success"))) {
        hlv::raise(PyExc_ConnectionError, py::str("Could not connect Worker {} endpoint.\n{}\n{}")
                                              .format(svc_name, result.attr("msg"), result.attr("details"))
                                              .cast<std::string>());
    }
    // Added only after the start succeeded, because the remote end is the port named in the reply,
    // which may differ from the one requested. Other kinds of worker are reached without a tunnel.
    if (is(node, "is_aws_ami")) add_tunnel_to(self, svc_name, node, reply.attr("port"), local_port);
    return py::make_tuple(local_port, reply.attr("options"));
}

// Returns health, port and start options. A service that already answers is returned at once with
// None for the options; otherwise it is started and then polled until it answers or the wait is
// over.
py::tuple get_or_start_service(py::handle self, py::handle svc_name, py::handle node,
                               py::handle auto_start_after_failure, py::handle singleton_service_per_node,
                               py::handle url_suffix) {
    auto health = [&] {
        // Called through the instance, so an override is used. `need_http_connection` is not
        // passed, which leaves that choice to the method's own default.
        return py::tuple(self.attr("is_svc_connection_healthy")(py::arg("svc_name") = svc_name, py::arg("node") = node,
                                                                py::arg("url_suffix") = url_suffix));
    };
    py::object lowered = svc_name.attr("lower")();
    // The early return has no start options to give, so names containing `jupyter` or `vscode` in
    // any case, such as `JupyterLab`, skip it and go through the start.
    const bool needs_token = py::bool_(lowered.attr("__contains__")("jupyter")) ||
                             py::bool_(lowered.attr("__contains__")("vscode"));
    if (!needs_token) {
        py::tuple found = health();
        if (py::bool_(found[0])) return py::make_tuple(found[0], found[1], py::none());
    }
    // Such a service is never started from here, so it is reported as unhealthy without any wait.
    if (self_starting(self, svc_name)) {
        log_skip(self, svc_name);
        return py::make_tuple(false, -1, py::none());
    }
    py::tuple started = self.attr("start_known_service")(
        py::arg("svc_name") = svc_name, py::arg("node") = node,
        py::arg("auto_start_after_failure") = auto_start_after_failure,
        py::arg("singleton_service_per_node") = singleton_service_per_node);
    // Taken after the start call has returned, so the time spent starting does not count against
    // the wait.
    const double started_at = py::float_(clock().attr("time")()).cast<double>();
    const double wait_sec = core_def("PORT_TUNNEL_WAIT_FOR_REMOTE_SVC_TO_RESPOND_SEC").cast<double>();
    py::tuple found;
    while (true) {
        found = health();
        if (py::bool_(found[0])) break;
        clock().attr("sleep")(kWaitPauseSec);
        // Checked after the pause, so at least one test is made. With a limit of 10 s and instant
        // tests they run at 0, 3, 6 and 9 s, and the loop ends at 12 s with the result of the last
        // one.
        if (py::float_(clock().attr("time")()).cast<double>() - started_at > wait_sec) break;
    }
    // Running out of time raises nothing: the caller has to look at the first value, and the start
    // options are returned in either case.
    return py::make_tuple(found[0], found[1], started[1]);
}

}  // namespace hlv::port_tunnel
