// Probes of a service: TCP and HTTP on a local port, HTTP of a remote address.
// Each answers true or false and raises nothing on a failed probe.
#include "common/pyutil.hpp"
#include "port_tunnel/port_tunnel.hpp"

namespace hlv::port_tunnel {

namespace {

constexpr double kHttpTimeoutSec = 5;

py::object new_socket() {
    py::object socket = py::module_::import("socket");
    return socket.attr("socket")(socket.attr("AF_INET"), socket.attr("SOCK_STREAM"));
}

bool proves_http(py::handle headers) {
    for (py::handle name : headers) {
        std::string text = py::str(name).cast<std::string>();
        if (text == "Server" || text == "Content-Type" || text == "Content-Length") return true;
    }
    return false;
}

}  // namespace

py::object clock() { return hlv::import_attr("halvoracore.port_tunnel", "time"); }

py::object core_def(const char* name) { return hlv::import_attr("halvoracore.core_types", "CoreDef").attr(name); }

void start_daemon(py::object target) {
    py::module_::import("threading").attr("Thread")(py::arg("target") = target, py::arg("daemon") = true).attr("start")();
}

// Creating the socket is outside the guard: a system that refuses sockets is
// not a closed port.
bool tcp_test(py::handle port) {
    py::object sock = new_socket();
    bool open = true;
    try {
        sock.attr("connect")(py::make_tuple("127.0.0.1", port));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        open = false;
    }
    sock.attr("close")();
    return open;
}

// The loopback is never reached through a proxy, whatever the environment says.
bool http_test(py::handle port) {
    try {
        py::object session = py::module_::import("requests").attr("Session")();
        session.attr("trust_env") = false;
        py::object response =
            session.attr("head")(py::str("http://localhost:{}").format(port), py::arg("timeout") = kHttpTimeoutSec,
                                 py::arg("allow_redirects") = false);
        session.attr("close")();
        return proves_http(response.attr("headers"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
}

bool remote_http_test(py::handle url, py::handle headers) {
    try {
        py::tuple proxy_setup =
            hlv::import_attr("halvoracore.core_settings", "core_settings_glbl").attr("get_requests_proxy_settings")();
        py::object response = py::module_::import("requests").attr("get")(
            url, py::arg("headers") = headers, py::arg("proxies") = proxy_setup[0], py::arg("verify") = proxy_setup[1],
            py::arg("timeout") = kHttpTimeoutSec);
        return py::int_(response.attr("status_code")).cast<int>() == 200;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
}

}  // namespace hlv::port_tunnel
