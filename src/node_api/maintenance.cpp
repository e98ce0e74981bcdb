// Two maintenance requests, each on a worker process it leaves running:
// restarting the worker's service, and replicating a source worker onto a
// target, which hands the target the source's private key.
#include "common/errors.hpp"
#include "node_api/api.hpp"

namespace hlv::node_api {

namespace {

py::object restart_node_svc(Args& a) {
    py::object self = a[0];
    py::tuple created = self.attr("create_process")(a[1]);
    py::object socket = created[0];
    py::object request = wire_message("RestartNodeSvcRequest")("restart_reason_to_log"_a = a[2]);
    check(!socket.is_none(), "");
    return socket.attr("api_get_op_result")("request"_a = request);
}

bool is_loopback(py::handle host) {
    if (py::str(host).equal(py::str("localhost"))) return true;
    try {
        return truthy(import_attr("ipaddress", "ip_address")(host).attr("is_loopback"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        return false;
    }
}

// A Kubernetes worker is reached over its console's scheme, whatever the port.
bool behind_http_console(py::handle node) {
    if (!truthy(node.attr("is_k8s"))) return false;
    py::object region = node.attr("region");
    return !region.is_none() && truthy(region.attr("is_k8s")) && !truthy(region.attr("k8s_config").attr("ssl"));
}

// The key may travel to this machine, or over wss with certificates checked.
// The socket speaks plain ws on port 80, on the internal port range and to a
// worker behind a console reached over http.
bool key_travels_safely(py::handle self, py::handle node) {
    if (is_loopback(node.attr("dns_address"))) return true;
    if (behind_http_console(node)) return false;
    py::object port = node.attr("port");
    py::object internal = import_attr("halvoracore.wire_protocol", "SysCmd").attr("INTERNAL_PORT_RANGE_BEGIN");
    if (equal(port, py::int_(80)) || equal(port, internal)) return false;
    return !truthy(self.attr("core_settings").attr("network__bypass_ssl_verification"));
}

py::object replicate_node(Args& a) {
    py::object self = a[0], source = a[1], target = a[2];
    if (!key_travels_safely(self, target))
        return error("The source Worker's key is only sent over a verified secure (wss) connection. "
                     "Replication aborted.");
    py::object key = import_attr("halvoracore.node_files", "InstanceFilesManager")()
                         .attr("get_key_pair_pem_content")(source.attr("uuid"));
    if (key.is_none()) return error("Unable to find source Worker pem data. Replication aborted.");
    py::object request = wire_message("ReplicateNodeRequest")("source_node_name"_a = source.attr("name"),
                                                              "source_node_dns"_a = source.attr("dns_address"),
                                                              "source_node_pem_data"_a = key);
    py::object process_id = py::tuple(self.attr("create_process")(target))[1];
    if (process_id.is_none()) process_id = py::int_(0);
    return self.attr("get_op_result")("request"_a = request, "node"_a = target, "process_id"_a = process_id);
}

}  // namespace

void bind_maintenance(ClassBuilder& c) {
    c.method(Fn("restart_node_svc")
                 .arg("self")
                 .arg("node", "CloudNode")
                 .arg("restart_reason_to_log", py::none(), "Optional[str]")
                 .returns("OPResult"),
             restart_node_svc);
    c.method(Fn("replicate_node").arg("self").arg("source_node", "CloudNode").arg("target_node", "CloudNode")
                 .returns("OPResult"),
             replicate_node);
}

}  // namespace hlv::node_api
