// The worker's notebook server and code editor, opened in the browser at the
// worker's external service address with the token the service start gave.
#include "worker_pool/worker.hpp"

namespace hlv::worker_pool {

namespace {

using namespace pybind11::literals;

// Holds what differs between the services. token_in_address tells whether the address has a place
// for the token that start has to fill in.
struct Service {
    const char* name;
    const char* start_message;
    const char* missing_token;
    bool token_in_address;
};

constexpr Service notebook{"jupyter_lab", "Preparing notebook server on ", "Could not receive a token for Notebook", true};
// The token is not put into this address, so open_vscode returns it next to the address.
constexpr Service vscode{"vscode", "Preparing VS Code on ", "Could not receive a token for VS Code", false};

// Only web addresses reach the browser: never a file or a custom scheme.
void open_in_browser(py::handle address) {
    // An address without a scheme gives an empty string here and is refused as well.
    py::object scheme = import_attr("urllib.parse", "urlsplit")(address).attr("scheme").attr("lower")();
    if (!scheme.equal(py::str("http")) && !scheme.equal(py::str("https")))
        raise(PyExc_ValueError, "Only http and https addresses are opened in the browser");
    package_attr("util", "BrowserHelper").attr("smart_open")(address);
}

// The options of the (healthy, port, options) answer; another length is
// the interpreter's own unpacking error.
py::object third_of(py::handle answer) {
    // Converting to a tuple first accepts any iterable, as unpacking in Python does.
    py::tuple items(py::reinterpret_borrow<py::object>(answer));
    std::size_t n = py::len(items);
    if (n > 3) raise(PyExc_ValueError, "too many values to unpack (expected 3)");
    if (n < 3) raise(PyExc_ValueError, "not enough values to unpack (expected 3, got " + std::to_string(n) + ")");
    return items[2];
}

bool holds(py::handle mapping, const char* key) {
    // Does the work of `key in mapping`. A negative result means that the test raised, for
    // instance because the object is no container.
    int found = PySequence_Contains(mapping.ptr(), py::str(key).ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

// (address, token); neither is logged.
std::pair<py::object, py::object> start(py::handle self, const Service& service, py::handle dark_mode) {
    // Comes first so that nothing is logged, looked up or started for a worker that is
    // terminating.
    refuse_if_terminating(self);
    log(self, "info", service.start_message + text(self.attr("name")) + ".");
    py::object tunnel = package_attr("port_tunnel", "TCPTunnel");
    py::object manager = package_attr("port_tunnel", "TCPTunnelManager")(dark_mode);
    py::object node = node_of(self);
    // The service is started, or found running, before its address is asked for. The token comes
    // from the options in this answer, not from the address.
    py::object started = manager.attr("get_or_start_known_service")(
        "svc_name"_a = service.name, "node"_a = node, "auto_start_after_failure"_a = false,
        "singleton_service_per_node"_a = true);
    py::object options = third_of(started);
    py::object address = tunnel.attr("generate_ext_svc_url")("svc_name"_a = service.name, "node"_a = node,
                                                             "token_auth_required"_a = true);
    // The notebook address has to mention the token; the call stops here if it does not, since the
    // replacement below would then find nothing to fill in.
    if (service.token_in_address)
        check(truthy(py::str(address).attr("__contains__")("token")), "No token found in generated notebook url");
    // Testing for truth first lets None or an empty dictionary end in this error, where a
    // membership test on None would raise TypeError.
    if (!truthy(options) || !holds(options, "token"))
        raise(PyExc_SystemError, service.missing_token);
    py::object token = options[py::str("token")];
    // An address ending in ?token={token} ends in ?token=abc when the token is abc. str.replace
    // leaves an address without the placeholder unchanged.
    if (service.token_in_address) address = py::str(address).attr("replace")("{token}", py::str(token));
    return {address, token};
}

}  // namespace

void add_browser(ClassBuilder& c) {
    c.method(method("open_notebook").arg("dark_mode", py::bool_(true), "bool").arg("get_url_only", py::bool_(false), "bool")
                 .returns("str").doc("Opens Jupyter notebook of this worker"),
             [](Args& a) {
                 auto [address, token] = start(a[0], notebook, a[1]);
                 // get_url_only skips just the browser; by now the service has been started in
                 // either case. A refused scheme raises, and the caller then gets no address.
                 if (!truthy(a[2])) open_in_browser(address);
                 return address;
             });
    c.method(method("open_vscode").arg("dark_mode", py::bool_(true), "bool").arg("get_url_only", py::bool_(false), "bool")
                 .returns("tuple[str, str]").doc("Opens Visual Studio Code of this worker"),
             [](Args& a) -> py::object {
                 auto [address, token] = start(a[0], vscode, a[1]);
                 if (!truthy(a[2])) open_in_browser(address);
                 // The caller needs the token separately, because start left it out of this
                 // address.
                 return py::make_tuple(address, token);
             });
}

}  // namespace hlv::worker_pool
