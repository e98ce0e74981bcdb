// port_tunnel: ssh local port forwards to services on workers (`TCPTunnel`),
// their health tests and keep-alive, the service addresses of Kubernetes
// workers, and `TCPTunnelManager` with its local ports and known services.
// Every operation takes its object as `self`.
#pragma once
#include "common/pch.hpp"

namespace hlv::port_tunnel {

namespace py = pybind11;

// The module's `time`, looked up at call time so tests can give the waits a
// clock of their own.
py::object clock();
py::object core_def(const char* name);
// Python's truth of a value.
inline bool truthy(py::handle value) {
    int truth = PyObject_IsTrue(value.ptr());
    if (truth < 0) throw py::error_already_set();
    return truth != 0;
}
// Starts `target` on a daemon thread.
void start_daemon(py::object target);

// TCPTunnel
void init_tunnel(py::handle self, const py::object* args);
void connect(py::handle self);
void connect_worker(py::handle self);
void disconnect(py::handle self);
void destroy(py::handle self);
void keep_alive(py::handle self);

// Probes; none raises on a failed probe.
bool tcp_test(py::handle port);
bool http_test(py::handle port);
bool remote_http_test(py::handle url, py::handle headers);

py::object service_suffix(py::handle svc_name);
py::object service_url(py::handle svc_name, py::handle node, py::handle url_suffix, py::handle token_auth_required);

// TCPTunnelManager
void init_manager(py::handle self, py::handle dark_mode);
void add_tunnel(py::handle self, const py::dict& kwargs);
void remove_tunnel(py::handle self, py::handle instance_id, py::handle svc_name);
bool port_used(py::handle port);
py::object kill_singleton_tunnels(py::handle self, py::handle svc_name, py::handle node);
py::object find_port(py::handle svc_name);
py::object default_port(py::handle svc_name);
void disconnect_all(py::handle self, py::handle instance_id);
py::list used_port_service_names();
py::tuple service_health(py::handle self, py::handle svc_name, py::handle node, py::handle url_suffix,
                         py::handle need_http_connection);
py::tuple start_service(py::handle self, py::handle svc_name, py::handle node, py::handle auto_start_after_failure,
                        py::handle singleton_service_per_node);
py::tuple get_or_start_service(py::handle self, py::handle svc_name, py::handle node,
                               py::handle auto_start_after_failure, py::handle singleton_service_per_node,
                               py::handle url_suffix);

}  // namespace hlv::port_tunnel
