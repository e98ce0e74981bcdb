// Inbound firewall rules: equality by ports and protocol, and the text form
// that the node manager writes into its log lines.
#include "cloud_model/launch_firewall_bodies.hpp"
#include "common/pyutil.hpp"

namespace hlv::cloud_model {

namespace {

// The rules read back from the cloud carry no description, so the
// description is no part of a rule's identity.
py::object rule_eq(Args& a) {
    const py::object rule_class = hlv::import_attr("halvoracore.cloud_model", "SecurityGroupRule");
    if (!py::isinstance(a[1], rule_class)) return py::bool_(false);
    py::object result;
    for (const char* field : {"from_port", "to_port", "ip_protocol"}) {
        PyObject* r = PyObject_RichCompare(a[0].attr(field).ptr(), a[1].attr(field).ptr(), Py_EQ);
        if (!r) throw py::error_already_set();
        result = py::reinterpret_steal<py::object>(r);
        if (!py::bool_(result)) break;
    }
    return result;
}

py::object rule_str(Args& a) {
    const py::handle self = a[0];
    return py::str("SecurityGroupRule : from_port : {} , to_port: {} , ip_protocol : {} , description: {}")
        .format(py::str(self.attr("from_port")), py::str(self.attr("to_port")), py::str(self.attr("ip_protocol")),
                py::str(self.attr("description")));
}

}  // namespace

void add_firewall_rule_bodies(Bodies& b) {
    b["SecurityGroupRule.__eq__"] = rule_eq;
    b["SecurityGroupRule.__str__"] = rule_str;
}

}  // namespace hlv::cloud_model
