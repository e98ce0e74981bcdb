// port_tunnel: `TCPTunnel` and `TCPTunnelManager`.  Loading the module opens
// no tunnel and starts no thread.
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"
#include "port_tunnel/port_tunnel.hpp"

namespace py = pybind11;
using hlv::Args;
using hlv::Fn;
namespace pt = hlv::port_tunnel;

namespace {

// Registers two Python classes whose methods are thin lambdas over the functions of
// hlv::port_tunnel. Each lambda picks its values out of Args by position: for an instance method
// a[0] is self and the declared arguments follow, while for a static method a[0] is already the
// first argument. The order of the arg calls is therefore part of the contract with the lambda
// below it. Class attributes such as the logger and the core settings are set on the builder along
// with the methods, and build comes last. The module entry point runs one such function per class.
py::object none_after(void (*op)(py::handle), Args& a) {
    op(a[0]);
    return py::none();
}

// The tunnel's parameters, as the constructor and the manager's add take them.
Fn tunnel_args(Fn fn) {
    // The order of these nine is relied on twice: the constructor copies them by index, and
    // add_port_tunnel pairs them with its own table of names. Inserting or moving one means
    // changing both, as well as the field table that init_tunnel walks.
    return fn.arg("svc_name", "str")
        .arg("instance_id", "str")
        .arg("host_dns", "str")
        .arg("key_path", "str")
        .arg("remote_port", "int")
        .arg("local_port", "int")
        .arg("keep_alive", py::bool_(true), "bool")
        .arg("open_browser", py::bool_(false), "bool")
        .arg("compress", py::bool_(true), "bool");
}

void add_tunnel_lifecycle(hlv::ClassBuilder& c) {
    c.method(tunnel_args(Fn("__init__").arg("self")), [](Args& a) {
        py::object args[9];
        // Shifts past self, so args[0] is svc_name and args[8] is compress. init_tunnel stores the
        // first eight as attributes and uses the ninth only to build the ssh command.
        for (std::size_t i = 0; i < 9; ++i) args[i] = a[i + 1];
        pt::init_tunnel(a[0], args);
        return py::none();
    });
    // destroy goes through the Python-level disconnect and swallows ordinary exceptions, so
    // finalizing a tunnel whose constructor failed early does not raise them.
    c.method(Fn("__del__").arg("self"), [](Args& a) { return none_after(pt::destroy, a); });
}

void add_tunnel_probes(hlv::ClassBuilder& c) {
    // A completed TCP connect to the loopback is enough for true; nothing is sent. The instance
    // form below runs the same test on the tunnel's own local_port.
    c.static_method(Fn("test_tcp_connection_on_port").arg("local_port", "int").returns("bool"),
                    [](Args& a) -> py::object { return py::bool_(pt::tcp_test(a[0])); });
    c.method(Fn("test_tcp_connection").arg("self").returns("bool"),
             [](Args& a) -> py::object { return py::bool_(pt::tcp_test(a[0].attr("local_port"))); });
    // Judges by response headers, not by status: an error page counts as long as it carries
    // Server, Content-Type or Content-Length.
    c.static_method(Fn("test_http_connection_on_port").arg("local_port", "int").returns("bool"),
                    [](Args& a) -> py::object { return py::bool_(pt::http_test(a[0])); });
    c.static_method(Fn("get_k8s_ext_service_suffix").arg("svc_name", "str").returns("str"),
                    [](Args& a) { return pt::service_suffix(a[0]); });
    // Static, so a[0] is svc_name and a[1] the node. The node supplies port, instance_id and
    // dns_address.
    c.static_method(Fn("generate_ext_svc_url")
                        .arg("svc_name", "str")
                        .arg("node", "CloudNode")
                        .arg("url_suffix", py::str(""), "str")
                        .arg("token_auth_required", py::bool_(false), "bool")
                        .returns("str"),
                    [](Args& a) { return pt::service_url(a[0], a[1], a[2], a[3]); });
    // Stricter than the local HTTP test: it sends a GET through the configured proxies and accepts
    // only status 200.
    c.static_method(Fn("test_remote_http_connection")
                        .arg("http_url", "str")
                        .arg("headers", py::none(), "Optional[Dict[str, str]]")
                        .returns("bool"),
                    [](Args& a) -> py::object { return py::bool_(pt::remote_http_test(a[0], a[1])); });
    c.method(Fn("test_http_connection").arg("self").returns("bool"),
             [](Args& a) -> py::object { return py::bool_(pt::http_test(a[0].attr("local_port"))); });
}

void add_tunnel_runs(hlv::ClassBuilder& c) {
    // Body of the connection thread, which blocks until ssh exits. connect looks it up on self by
    // this name, as it does _keep_alive_async, so renaming either here alone breaks connect.
    c.method(Fn("_connect_worker").arg("self").returns("None"), [](Args& a) { return none_after(pt::connect_worker, a); });
    c.method(Fn("connect").arg("self").returns("None"), [](Args& a) { return none_after(pt::connect, a); });
    // Sets start_disconnect before killing the process, so a worker still launching ssh sees the
    // flag and kills it itself.
    c.method(Fn("disconnect").arg("self").returns("None"), [](Args& a) { return none_after(pt::disconnect, a); });
    c.method(Fn("_keep_alive_async").arg("self").returns("None"), [](Args& a) { return none_after(pt::keep_alive, a); });
}

void add_tunnel(py::module_& m) {
    hlv::ClassBuilder c(m, "TCPTunnel");
    // The constructor already needs both attributes: building the ssh command reads the proxy
    // options from self.core_settings and logs the result through self.logger.
    c.attr("logger", hlv::get_logger("CORE"));
    c.attr("core_settings", hlv::import_attr("halvoracore.core_settings", "core_settings_glbl"));
    add_tunnel_lifecycle(c);
    add_tunnel_probes(c);
    add_tunnel_runs(c);
    c.build();
}

void add_manager_tunnels(hlv::ClassBuilder& c) {
    c.method(Fn("__init__").arg("self").arg("dark_mode", py::bool_(true), "bool"), [](Args& a) {
        pt::init_manager(a[0], a[1]);
        return py::none();
    });
    c.method(tunnel_args(Fn("add_port_tunnel").arg("self")).returns("None"), [](Args& a) {
        // Must follow the order of tunnel_args, offset by one for self: a[5] pairs with names[4],
        // remote_port. The names are passed on as keywords to TCPTunnel, so they must also match
        // its constructor's argument names.
        static const char* names[] = {"svc_name", "instance_id", "host_dns", "key_path", "remote_port",
                                      "local_port", "keep_alive", "open_browser", "compress"};
        py::dict kw;
        for (std::size_t i = 0; i < 9; ++i) kw[names[i]] = a[i + 1];
        pt::add_tunnel(a[0], kw);
        return py::none();
    });
    // Takes the instance id first and the service name second, the reverse of add_port_tunnel.
    // Both are usually strings, so swapped arguments would simply match no tunnel.
    c.method(Fn("remove_port_tunnel").arg("self").arg("instance_id", "str").arg("svc_name", "str").returns("None"),
             [](Args& a) {
                 pt::remove_tunnel(a[0], a[1], a[2]);
                 return py::none();
             });
    c.static_method(Fn("_port_already_used").arg("port", "int").returns("bool"),
                    [](Args& a) -> py::object { return py::bool_(pt::port_used(a[0])); });
    // Returns the local port of a tunnel it disconnected, or -1 if none matched, so callers have
    // to test for -1 before using the result as a port.
    c.method(Fn("_kill_existing_tunnel_for_singleton_svc").arg("self").arg("svc_name", "str").arg("node", "CloudNode")
                 .returns("int"),
             [](Args& a) { return pt::kill_singleton_tunnels(a[0], a[1], a[2]); });
    c.static_method(Fn("_find_port").arg("svc_name", "str").returns("int"), [](Args& a) { return pt::find_port(a[0]); });
}

void add_manager_services(hlv::ClassBuilder& c) {
    c.method(Fn("start_known_service")
                 .arg("self")
                 .arg("svc_name", "str")
                 .arg("node", "CloudNode")
                 .arg("auto_start_after_failure", py::bool_(false), "bool")
                 .arg("singleton_service_per_node", py::bool_(true), "bool")
                 .returns("Tuple[int, Optional[dict]]"),
             [](Args& a) -> py::object { return pt::start_service(a[0], a[1], a[2], a[3], a[4]); });
    c.method(Fn("is_svc_connection_healthy")
                 .arg("self")
                 .arg("svc_name", "str")
                 .arg("node", "CloudNode")
                 .arg("url_suffix", py::str(""), "str")
                 .arg("need_http_connection", py::bool_(true), "bool")
                 .returns("Tuple[bool, int]"),
             [](Args& a) -> py::object { return pt::service_health(a[0], a[1], a[2], a[3], a[4]); });
    c.static_method(Fn("get_default_port").arg("svc_name", "str").returns("int"),
                    [](Args& a) { return pt::default_port(a[0]); });
    // Here url_suffix comes last, while is_svc_connection_healthy takes it right after node;
    // positional callers cannot carry one order over to the other.
    c.method(Fn("get_or_start_known_service")
                 .arg("self")
                 .arg("svc_name", "str")
                 .arg("node", "CloudNode")
                 .arg("auto_start_after_failure", py::bool_(false), "bool")
                 .arg("singleton_service_per_node", py::bool_(true), "bool")
                 .arg("url_suffix", py::str(""), "str")
                 .returns("Tuple[bool, int, Optional[dict]]"),
             [](Args& a) -> py::object { return pt::get_or_start_service(a[0], a[1], a[2], a[3], a[4], a[5]); });
    // Leaving out instance_id passes None, which disconnects the tunnels of all instances.
    c.method(Fn("disconnect_all_port_tunnels").arg("self").arg("instance_id", py::none(), "Optional[str]")
                 .returns("None"),
             [](Args& a) {
                 pt::disconnect_all(a[0], a[1]);
                 return py::none();
             });
    c.method(Fn("stop_known_service").arg("self").arg("svc_name", "str").arg("node", "CloudNode").returns("None"),
             [](Args&) -> py::object {
                 PyErr_SetNone(PyExc_NotImplementedError);
                 throw py::error_already_set();
             });
    c.static_method(Fn("get_used_port_service_names").returns("List[str]"),
                    [](Args&) -> py::object { return pt::used_port_service_names(); });
}

void add_manager(py::module_& m) {
    hlv::ClassBuilder c(m, "TCPTunnelManager");
    c.attr("logger", hlv::get_logger("CORE"));
    // Set on the class, so instances share this one list and a change made in place through one of
    // them is seen by the others.
    py::list self_starting;
    self_starting.append("sparkui");
    self_starting.append("streamlit");
    c.attr("SELF_STARTING_SERVICES", self_starting);
    add_manager_tunnels(c);
    add_manager_services(c);
    c.build();
}

}  // namespace

PYBIND11_MODULE(port_tunnel, m) {
    // clock() fetches `time` as an attribute of the module instead of importing it directly, so
    // without this line that lookup would fail.
    m.attr("time") = py::module_::import("time");
    add_tunnel(m);
    add_manager(m);
}
