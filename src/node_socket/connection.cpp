// Construction, the multipart state, and opening and closing the connection:
// endpoint address, bearer header, TLS options, proxy and time-out per kind
// of worker, read afresh on every connect.
#include "common/errors.hpp"
#include "common/secret_text.hpp"
#include "node_socket/client.hpp"
#include "node_socket/support.hpp"

namespace hlv::node_socket {

namespace {

py::object ws_attr(const char* name) { return import_attr("websocket", name); }

py::object certifi_cert_loc(py::handle self) {
    try {
        return py::module_::import("certifi").attr("where")();
    } catch (py::error_already_set& e) {
        HandledException handled(e);
        py::dict kwargs;
        kwargs["exc_info"] = py::bool_(true);
        self.attr("logger").attr("error")("Could not load certifi library", **kwargs);
        return py::none();
    }
}

void reset_multi_part_state(py::handle self) {
    self.attr("multi_part_app_to_node") = py::bool_(false);
    self.attr("multi_part_node_to_app") = py::bool_(false);
    self.attr("multi_part_node_to_app_receive_handler") = py::none();
    self.attr("_local_dir_to_download_files") = py::none();
    self.attr("_node_path_to_cut_for_download") = py::none();
}

py::object init(Args& a) {
    py::object self = a[0];
    self.attr("uuid") = py::str(py::module_::import("uuid").attr("uuid4")());
    self.attr("node") = a[1];
    self.attr("ping_last_result_sec") = py::float_(-1.0);
    self.attr("core_settings") = import_attr("halvoracore.core_settings", "core_settings_glbl");
    self.attr("refresh_system_stat_lock") = py::module_::import("threading").attr("Lock")();
    // One request and its reply (connect to disconnect) at a time: a heartbeat
    // and a caller sharing the socket must never read each other's replies.
    // Re-entrant, so that a holder may send through the typed calls.
    self.attr("exchange_lock") = py::module_::import("threading").attr("RLock")();
    self.attr("_certifi_cert_loc") = self.attr("_get_certifi_cert_loc")();
    self.attr("process_id") = truthy(a[2]) ? a[2] : py::int_(0);
    self.attr("os_pid") = a[4];
    self.attr("client_timeout_sec") = a[3];
    self.attr("last_request_time") = import_attr("datetime", "datetime").attr("now")();
    self.attr("webs") = py::none();
    // The native frames of the open connection and their buffers.
    self.attr("_wire") = py::none();
    self.attr("reset_multi_part_state")();
    return py::none();
}

struct Endpoint {
    std::string scheme;
    std::string host;
    long long port;
};

// A worker of a Kubernetes region is reached at its console's address.
bool behind_console(py::handle node) {
    if (!truthy(node.attr("is_k8s"))) return false;
    py::object region = node.attr("region");
    return !region.is_none() && truthy(region.attr("is_k8s"));
}

// The host of a console address without its scheme (a node's `dns_address`),
// as it is written there: without a path, user information or port (an IPv6
// host keeps its brackets).
std::string console_host(const std::string& address) {
    std::string host = address.substr(0, address.find('/'));
    host.erase(0, host.rfind('@') + 1);
    const std::size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find(']', colon) == std::string::npos) host.erase(colon);
    return host;
}

// Behind a console: its scheme ("wss" for https) and host, and the node's
// port, which the console client took from the same address.
Endpoint endpoint_of(py::handle self, py::handle node) {
    long long port = node.attr("port").cast<long long>();
    std::string host = text_of(node.attr("dns_address"));
    if (behind_console(node)) {
        bool tls = truthy(node.attr("region").attr("k8s_config").attr("ssl"));
        return {tls ? "wss" : "ws", console_host(host), port};
    }
    if (port == 80) return {"ws", host, 80};
    if (port == import_attr("halvoracore.wire_protocol", "SysCmd").attr("INTERNAL_PORT_RANGE_BEGIN").cast<long long>())
        return {"ws", host, port + self.attr("process_id").cast<long long>()};
    return {"wss", host, port};
}

// AWS image workers trust only their own CA file and present the client
// certificate kept for them; everyone else checks against the CA bundle.
py::dict tls_options(py::handle self, py::handle node, const Endpoint& endpoint) {
    py::module_ ssl = py::module_::import("ssl");
    py::dict opts;
    if (endpoint.scheme == "wss" && truthy(node.attr("is_aws_ami"))) {
        py::object files = import_attr("halvoracore.node_files", "InstanceFilesManager")();
        py::tuple paths = py::tuple(files.attr("get_certificate_full_paths")(node.attr("uuid")));
        opts["ssl_version"] = ssl.attr("PROTOCOL_TLSv1_2");
        opts["ca_certs"] = paths[0];
        opts["certfile"] = paths[1];
        opts["check_hostname"] = py::bool_(false);
    } else if (truthy(self.attr("_certifi_cert_loc"))) {
        opts["ca_certs"] = self.attr("_certifi_cert_loc");
    }
    if (truthy(self.attr("core_settings").attr("network__bypass_ssl_verification"))) {
        opts["cert_reqs"] = ssl.attr("CERT_NONE");
        opts["check_hostname"] = py::bool_(false);
    }
    return opts;
}

void add_proxy(py::handle self, py::handle node, py::dict& kwargs) {
    py::object settings = self.attr("core_settings");
    if (truthy(node.attr("has_local_dns")()) || !truthy(settings.attr("proxy_enabled"))) return;
    kwargs["http_proxy_host"] = settings.attr("network__proxy_host");
    kwargs["http_proxy_port"] = settings.attr("network__proxy_port");
    kwargs["proxy_type"] = py::str("http");
    py::object user = settings.attr("network__proxy_user");
    if (truthy(user)) kwargs["http_proxy_auth"] = py::make_tuple(user, settings.attr("network__proxy_pwd"));
}

py::object timeout_of(py::handle self) {
    py::object own = self.attr("client_timeout_sec");
    return truthy(own) ? own : core_def().attr("API_DEFAULT_TIMEOUT_SEC");
}

// A redirected handshake is refused, not followed: the bearer line would go
// with it to wherever the answer points.  Not retried either: the answer
// will not change.
[[noreturn]] void refuse_redirect(py::handle answer, py::handle secrets) {
    py::object location = answer.attr("headers").attr("get")("location", "");
    raise(ws_attr("WebSocketException"),
          mask_secrets(py::str("The worker's handshake was answered {} with a redirect to '{}', which the client does "
                               "not follow: a worker is reached at its own address only")
                           .format(answer.attr("status"), location),
                       secrets)
              .cast<std::string>());
}

// A refused handshake's error shows the page the answer carried; it goes on
// as the same error, of the same status, with the token masked.
[[noreturn]] void raise_masked(py::error_already_set& e, py::handle secrets) {
    py::object error = e.value();
    py::dict kwargs;
    kwargs["status_message"] = py::getattr(error, "status_message", py::none());
    py::object headers = py::getattr(error, "resp_headers", py::none());
    if (PyDict_Check(headers.ptr())) {
        py::dict shown;
        for (auto [name, value] : py::reinterpret_borrow<py::dict>(headers))
            shown[name] = py::isinstance<py::str>(value) ? mask_secrets(value, secrets) : value;
        headers = shown;
    }
    kwargs["resp_headers"] = headers;
    py::object body = py::getattr(error, "resp_body", py::none());
    if (py::isinstance<py::bytes>(body))
        body = mask_secrets(body.attr("decode")("utf-8", "replace"), secrets).attr("encode")("utf-8");
    kwargs["resp_body"] = body;
    py::object masked = py::type::of(error)(mask_secrets(py::str(error), secrets), error.attr("status_code"), **kwargs);
    PyErr_SetObject(py::type::of(error).ptr(), masked.ptr());
    throw py::error_already_set();
}

// Opens the connection; websocket-client would follow redirects by itself.
py::object open_connection(const std::string& url, py::dict options, py::handle secrets) {
    py::dict made;
    for (const char* key : {"sslopt", "skip_utf8_validation"}) made[key] = options.attr("pop")(key);
    py::object webs = ws_attr("WebSocket")(**made);
    webs.attr("settimeout")(options["timeout"]);
    options["redirect_limit"] = py::int_(0);
    try {
        webs.attr("connect")(url, **options);
    } catch (py::error_already_set& e) {
        // The answer is kept only when it was a redirect, which the library
        // then refuses with a text of its own.
        py::object answer = webs.attr("handshake_response");
        if (!answer.is_none() && answer.attr("status").cast<long>() / 100 == 3) refuse_redirect(answer, secrets);
        if (e.matches(ws_attr("WebSocketBadStatusException")) && py::len(secrets) > 0) raise_masked(e, secrets);
        throw;
    }
    return webs;
}

}  // namespace

py::object connect(py::handle self) {
    if (!self.attr("webs").is_none()) self.attr("webs") = py::none();
    self.attr("_wire") = py::none();
    py::object node = self.attr("node");
    check(!node.is_none(), "");
    Endpoint endpoint = endpoint_of(self, node);
    py::dict kwargs;
    kwargs["timeout"] = timeout_of(self);
    // Messages are read by the client's own frame reader, which checks the
    // UTF-8 of text once, natively, where it decodes it.
    kwargs["skip_utf8_validation"] = py::bool_(true);
    kwargs["sslopt"] = tls_options(self, node, endpoint);
    add_proxy(self, node, kwargs);
    std::string url = endpoint.scheme + "://" + endpoint.host + ":" + std::to_string(endpoint.port) + "/";
    py::list header, secrets;
    if (truthy(node.attr("is_k8s"))) {
        url += "wn/" + text_of(node.attr("instance_id")) + "/";
        py::object token = node.attr("get_jwt_access_token")();
        if (!token.is_none()) {
            header.append(py::str("Authorization: Bearer " + text_of(token)));
            secrets.append(py::str(token));
        }
    }
    url += "w" + text_of(self.attr("process_id")) + "/";
    kwargs["header"] = header;
    self.attr("webs") = open_connection(url, kwargs, secrets);
    return py::none();
}

void bind_connection(ClassBuilder& c) {
    c.method(Fn("__init__")
                 .arg("self")
                 .arg("node", "CloudNode")
                 .arg("process_id", py::none(), "Optional[int]")
                 .arg("client_timeout_sec", py::none(), "Optional[int]")
                 .arg("os_pid", py::int_(-1), "int"),
             init);
    c.method(Fn("reset_multi_part_state").arg("self"), [](Args& a) {
        reset_multi_part_state(a[0]);
        return py::none();
    });
    c.method(Fn("_get_certifi_cert_loc").arg("self").returns("Optional[str]"),
             [](Args& a) { return certifi_cert_loc(a[0]); });
    c.method(Fn("connect").arg("self"), [](Args& a) { return connect(a[0]); });
    c.method(Fn("disconnect").arg("self"), [](Args& a) {
        py::object webs = a[0].attr("webs");
        if (!webs.is_none()) webs.attr("close")();
        a[0].attr("_wire") = py::none();
        return py::none();
    });
}

}  // namespace hlv::node_socket
