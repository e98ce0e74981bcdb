// The tunnels this machine holds to services on workers, found by (worker
// instance, service), and the local ports they listen on.
#include "common/pyutil.hpp"
#include "port_tunnel/port_tunnel.hpp"

namespace hlv::port_tunnel {

namespace {

// Keeps a Python list of tunnel objects on the manager and searches it linearly, matching on
// instance id and service name together. That list is the shared state: init_manager has to create
// it before the functions that read it run, add_tunnel appends to it and remove_tunnel takes
// entries out, while the other disconnecting functions leave their entries in place. Questions
// about ports bypass the list and are answered by connecting to the loopback, and find_port builds
// on that probe.
constexpr int kPortsTried = 100;

py::list tunnels(py::handle self) { return self.attr("port_tunnel_list"); }

bool serves(py::handle tunnel, py::handle instance_id, py::handle svc_name) {
    return py::object(tunnel.attr("instance_id")).equal(py::reinterpret_borrow<py::object>(instance_id)) &&
           py::object(tunnel.attr("svc_name")).equal(py::reinterpret_borrow<py::object>(svc_name));
}

}  // namespace

void init_manager(py::handle self, py::handle dark_mode) {
    self.attr("port_tunnel_list") = py::list();
    self.attr("dark_mode") = dark_mode;
}

// Connected before it is stored: a tunnel that fails to start is not kept.
void add_tunnel(py::handle self, const py::dict& kwargs) {
    py::object tunnel = hlv::import_attr("halvoracore.port_tunnel", "TCPTunnel")(**kwargs);
    // connect hands the ssh run to a daemon thread and returns, so an exception here skips the
    // append, while the way ssh itself ends shows up only later, in the worker's log.
    tunnel.attr("connect")();
    tunnels(self).append(tunnel);
}

void remove_tunnel(py::handle self, py::handle instance_id, py::handle svc_name) {
    py::list list = tunnels(self);
    // Only the first match is removed. Returning right after the pop means the index is not used
    // again on the shortened list.
    for (std::size_t i = 0; i < py::len(list); ++i) {
        py::object tunnel = list[i];
        if (!serves(tunnel, instance_id, svc_name)) continue;
        tunnel.attr("disconnect")();
        list.attr("pop")(i);
        self.attr("logger").attr("debug")(py::str("Removed tcp tunnel for instance id: {}").format(instance_id));
        return;
    }
}

bool port_used(py::handle port) {
    try {
        py::object socket = py::module_::import("socket");
        py::object sock = socket.attr("socket")(socket.attr("AF_INET"), socket.attr("SOCK_STREAM"));
        bool used = false;
        try {
            // connect_ex returns an error number, and 0 means a listener accepted. If it raises
            // instead, `used` stays false and the socket is still closed below.
            used = py::int_(sock.attr("connect_ex")(py::make_tuple("127.0.0.1", port))).cast<long>() == 0;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
        }
        sock.attr("close")();
        return used;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
}

py::object kill_singleton_tunnels(py::handle self, py::handle svc_name, py::handle node) {
    // -1 stands for no match. If several tunnels match, each is disconnected and the port of the
    // last one is returned.
    py::object port = py::int_(-1);
    for (py::handle tunnel : tunnels(self)) {
        if (!serves(tunnel, node.attr("instance_id"), svc_name)) continue;
        port = tunnel.attr("local_port");
        tunnel.attr("disconnect")();
    }
    return port;
}

py::object find_port(py::handle svc_name) {
    const long base = py::int_(core_def("EXT_SVC_DEFAULT_PORTS")[svc_name]).cast<long>();
    // Probes base up to base + 99, so a base of 9000 covers 9000 to 9099. The port is probed, not
    // reserved.
    for (long port = base; port < base + kPortsTried; ++port) {
        if (!port_used(py::int_(port))) return py::int_(port);
    }
    PyErr_SetObject(PyExc_ConnectionError,
                    py::str("Could not find a suitable local port in range {} - {}").format(base, base + kPortsTried).ptr());
    throw py::error_already_set();
}

py::object default_port(py::handle svc_name) {
    py::object lowered = svc_name.attr("lower")();
    if (py::bool_(lowered.attr("startswith")("jupyter"))) return py::int_(8888);
    if (py::bool_(lowered.attr("startswith")("mlflow"))) return py::int_(5000);
    PyErr_SetObject(PyExc_NotImplementedError, py::str("Unknown service {}").format(lowered).ptr());
    throw py::error_already_set();
}

void disconnect_all(py::handle self, py::handle instance_id) {
    for (py::handle tunnel : tunnels(self)) {
        // None selects every tunnel; otherwise the ids must compare equal in Python.
        if (!instance_id.is_none() && !py::object(tunnel.attr("instance_id")).equal(py::reinterpret_borrow<py::object>(instance_id))) {
            continue;
        }
        self.attr("logger").attr("debug")(py::str("Disconnecting tcp tunnel for {}").format(tunnel.attr("svc_name")));
        tunnel.attr("disconnect")();
    }
}

py::list used_port_service_names() {
    py::list names;
    for (auto item : py::dict(core_def("EXT_SVC_DEFAULT_PORTS"))) {
        // Whatever listens on the default port counts, whether or not this manager opened it.
        if (port_used(item.second)) names.append(item.first);
    }
    return names;
}

}  // namespace hlv::port_tunnel
