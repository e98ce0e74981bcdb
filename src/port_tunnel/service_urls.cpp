// Addresses under which a Kubernetes region publishes the services of its
// workers: a host name of its own for some services, a path of the region's
// host for the others.
#include "port_tunnel/port_tunnel.hpp"

namespace hlv::port_tunnel {

namespace {

// Builds the address of a worker's service from the node's port, instance id and DNS name.
// service_url first looks for a service name prefix that has its own host name, and otherwise
// falls back to a path on the region's host, ending in what service_suffix returns. It then
// appends the caller's suffix and, for jupyter, a token placeholder.
constexpr std::pair<const char*, const char*> kSuffixes[] = {
    {"jupyter", "jupyter"}, {"mlflow", ""}, {"spark", ""}, {"streamlit", ""}, {"vscode", ""}};
constexpr std::pair<const char*, const char*> kHostWords[] = {
    {"spark", "sparkui"}, {"streamlit", "streamlit"}, {"vscode", "vscode"}, {"mlflow", "mlflow"}};

bool starts_with(py::handle text, const char* word) { return py::bool_(text.attr("startswith")(word)); }

}  // namespace

py::object service_suffix(py::handle svc_name) {
    py::object lowered = svc_name.attr("lower")();
    // Matches the word anywhere in the lowercased name, and the first table entry wins. An empty
    // suffix is a valid answer; only a name with no match raises.
    for (const auto& [word, suffix] : kSuffixes) {
        if (py::bool_(lowered.attr("__contains__")(word))) return py::str(suffix);
    }
    PyErr_SetObject(PyExc_NotImplementedError, py::str("{} not implemented").format(lowered).ptr());
    throw py::error_already_set();
}

py::object service_url(py::handle svc_name, py::handle node, py::handle url_suffix, py::handle token_auth_required) {
    const char* scheme = py::int_(node.attr("port")).equal(py::int_(443)) ? "https" : "http";
    py::object url;
    for (const auto& [word, host_word] : kHostWords) {
        // Compares the start of the name as given, case included, unlike service_suffix.
        if (!starts_with(svc_name, word)) continue;
        url = py::str("{}://{}-wn-{}.{}/").format(scheme, host_word, node.attr("instance_id"), node.attr("dns_address"));
        break;
    }
    if (!url) {
        url = py::str("{}://{}/wn/{}/{}/").format(scheme, node.attr("dns_address"), node.attr("instance_id"),
                                                  service_suffix(svc_name));
    }
    // The address already ends in a slash, so one leading slash is dropped: "/lab" and "lab" give
    // the same result.
    py::object tail = starts_with(url_suffix, "/") ? url_suffix[py::slice(1, std::nullopt, std::nullopt)]
                                                    : py::reinterpret_borrow<py::object>(url_suffix);
    url = url + tail;
    if (truthy(token_auth_required) && starts_with(svc_name, "jupyter")) {
        // {token} stays in the result literally. A suffix of "lab?x=1" ends as
        // "lab?x=1&token={token}".
        url = url + py::str(py::bool_(url.attr("__contains__")("?")) ? "&token={token}" : "?token={token}");
    }
    return url;
}

}  // namespace hlv::port_tunnel
