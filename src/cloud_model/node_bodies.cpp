// Node states and the worker node record: its fields, state predicates,
// dictionary and text forms, and identity by instance id.
#include "cloud_model/node_parts.hpp"
#include "cloud_model/region_support.hpp"
#include "cloud_model/tables.hpp"
#include "common/errors.hpp"

#include <initializer_list>

namespace hlv::cloud_model {

namespace {

// ------------------------------------------------------------ node states

// The first member of the class whose `text` (its title, aws_state or
// k8s_state) equals the value; ValueError "<prefix><value> is not a valid
// Worker state" otherwise.
py::object state_lookup(Args& a, const char* text, const char* prefix) {
    py::object value = a[1];
    // Members are tried in the order the class yields them, so if two share an aws_state or
    // k8s_state the earlier one is returned.
    for (py::handle member : a[0]) {
        // A null `text` compares the member itself. That works because new_node_state builds each
        // member as a string equal to its title, so from_value matches on titles.
        py::object own = text ? member.attr(text) : py::reinterpret_borrow<py::object>(member);
        if (equal(own, value)) return py::reinterpret_borrow<py::object>(member);
    }
    // The prefix carries its own trailing space: from_aws_value given "foo" reports "AWS state foo
    // is not a valid Worker state".
    raise_text(PyExc_ValueError, py::str("{}{} is not a valid Worker state").format(prefix, value));
}

// ------------------------------------------------------------ the record

bool state_is(py::handle self, std::initializer_list<const char*> members) {
    py::object state = self.attr("state");
    py::object states = model_global("NodeState");
    // Names are resolved on NodeState one at a time and the walk stops at the first match, so a
    // name missing from the class raises only when the walk reaches it.
    for (const char* member : members)
        if (equal(state, states.attr(member))) return true;
    return false;
}

// The slots follow the declared parameter order (region, instance_id, instance_type_def, uuid,
// name, dns_address, port, state and so on), not the order of the assignments below. A new
// parameter shifts the numbers here; the node kinds pass their values by keyword and so do not
// depend on them.
py::object init_node(Args& a) {
    py::object self = a[0];
    self.attr("uuid") = a[4];
    self.attr("instance_id") = a[2];
    self.attr("name") = a[5];
    self.attr("region") = a[1];
    // A missing type is replaced by the AWS placeholder, whatever the node's cloud, so that
    // to_dict can read `cloud` and `instance_type`. Its figures are 0.0 rather than None, which is
    // why free_mem_percentage has to test for a positive total.
    self.attr("instance_type_def") =
        truthy(a[3]) ? a[3] : model_global("CloudInstanceTypeDef").attr("get_empty_aws")();
    self.attr("dns_address") = a[6];
    self.attr("state") = a[8];
    self.attr("instance_profile_name") = a[9];
    self.attr("key_pair_name") = a[10];
    self.attr("port") = a[7];
    // A node starts as not ready and without statistics; until `system_stat` is filled, the
    // figures read from it are None.
    self.attr("_ready") = py::bool_(false);
    self.attr("system_stat") = py::none();
    self.attr("version") = py::none();
    self.attr("process_id_list") = py::list();
    self.attr("instance_config") = a[11];
    self.attr("additional_params") = a[12];
    return py::none();
}

// Start, stop and reboot are not offered for Kubernetes nodes.
py::object unless_k8s_and(Args& a, const char* member) {
    // The flag is read through the object, so an override in a node kind counts: a local container
    // running inside Kubernetes is refused here as well.
    if (truthy(a[0].attr("is_k8s"))) return as_bool(false);
    return as_bool(state_is(a[0], {member}));
}

// This is a summary, not a full copy: port, instance profile, launch configuration, additional
// parameters and the ready flag are left out, so a node cannot be rebuilt from it alone.
py::object node_dict(Args& a) {
    py::object self = a[0];
    py::object type_def = self.attr("instance_type_def");
    py::dict d;
    // The region is flattened by its own to_dict, so a node whose region is None fails here.
    d["region"] = self.attr("region").attr("to_dict")();
    d["instance_id"] = self.attr("instance_id");
    d["instance_type_cloud"] = type_def.attr("cloud");
    d["instance_type_name"] = type_def.attr("instance_type");
    d["uuid"] = self.attr("uuid");
    d["name"] = self.attr("name");
    d["dns_address"] = self.attr("dns_address");
    // The state goes out as text equal to the member's title; a state of None becomes the text
    // "None".
    d["state"] = py::str(self.attr("state"));
    d["key_pair_name"] = self.attr("key_pair_name");
    d["system_stat"] = self.attr("system_stat");
    return d;
}

py::object node_str(Args& a) {
    py::object self = a[0];
    return py::str("CloudNode : instance_id : {}, region : {}, instance_type_def: {}, state: {}")
        .format(py::str(self.attr("instance_id")), py::str(self.attr("region")),
                py::str(self.attr("instance_type_def")), py::str(self.attr("state")));
}

// With short name "us", name "n1" and id "i-1" the result is "us n1 (i-1)".
py::object short_desc(Args& a) {
    py::object self = a[0];
    return py::str("{} {} ({})").format(py::str(self.attr("region").attr("short_name")), py::str(self.attr("name")),
                                        py::str(self.attr("instance_id")));
}

// Nodes of different kinds are equal when their ids are, since the class test accepts every
// CloudNode subclass. Anything that is not a node gives False instead of an error.
py::object node_eq(Args& a) {
    py::object other = a[1];
    if (!py::isinstance(other, model_global("CloudNode"))) return as_bool(false);
    return as_bool(equal(a[0].attr("instance_id"), other.attr("instance_id")));
}

// Python's startswith accepts a tuple and tests all its prefixes in one call. The test is on text
// only, no address is parsed, and a dns_address of None raises an attribute error.
py::object has_local_dns(Args& a) {
    py::tuple prefixes(private_address_prefixes().size());
    std::size_t i = 0;
    for (const char* prefix : private_address_prefixes()) prefixes[i++] = py::str(prefix);
    return a[0].attr("dns_address").attr("startswith")(prefixes);
}

}  // namespace

void add_node_bodies(Bodies& bodies) {
    // A member is already a string, so it can serve as its own text form.
    bodies["NodeState.__str__"] = [](Args& a) { return a[0]; };
    bodies["NodeState.from_value"] = [](Args& a) { return state_lookup(a, nullptr, "state "); };
    bodies["NodeState.from_aws_value"] = [](Args& a) { return state_lookup(a, "aws_state", "AWS state "); };
    bodies["NodeState.from_k8s_value"] = [](Args& a) { return state_lookup(a, "k8s_state", "K8s state "); };

    bodies["CloudNode.__init__"] = init_node;
    bodies["CloudNode.is_running"] = [](Args& a) { return as_bool(state_is(a[0], {"RUNNING"})); };
    // Inactive and active are two separate lists, not opposites: a state named in neither makes
    // both predicates false, so a new state must be added to one of them on purpose.
    bodies["CloudNode.is_inactive"] = [](Args& a) {
        return as_bool(state_is(a[0], {"STOPPING", "STOPPED", "SHUTTING_DOWN", "TERMINATED"}));
    };
    bodies["CloudNode.is_active"] = [](Args& a) { return as_bool(state_is(a[0], {"STARTING", "RUNNING", "PENDING"})); };
    bodies["CloudNode.is_terminated"] = [](Args& a) { return as_bool(state_is(a[0], {"TERMINATED"})); };
    // This one is a negation, so any state outside the two named, even one unknown to the other
    // predicates, counts as terminable.
    bodies["CloudNode.can_be_terminated"] = [](Args& a) {
        return as_bool(!state_is(a[0], {"SHUTTING_DOWN", "TERMINATED"}));
    };
    bodies["CloudNode.can_start"] = [](Args& a) { return unless_k8s_and(a, "STOPPED"); };
    bodies["CloudNode.can_stop"] = [](Args& a) { return unless_k8s_and(a, "RUNNING"); };
    bodies["CloudNode.can_reboot"] = [](Args& a) { return unless_k8s_and(a, "RUNNING"); };
    // Unlike can_reboot, a reset is also offered for Kubernetes nodes, so the check does not go
    // through unless_k8s_and.
    bodies["CloudNode.can_reset"] = [](Args& a) { return as_bool(state_is(a[0], {"RUNNING"})); };
    bodies["CloudNode.to_dict"] = node_dict;
    bodies["CloudNode.ready"] = [](Args& a) -> py::object { return a[0].attr("_ready"); };
    bodies["CloudNode.ready.setter"] = [](Args& a) -> py::object {
        a[0].attr("_ready") = a[1];
        return py::none();
    };
    // The base class has no answer; each of the three node kinds registers its own.
    bodies["CloudNode.is_free_tier"] = [](Args&) -> py::object {
        hlv::raise(PyExc_NotImplementedError, free_tier_message);
    };
    bodies["CloudNode.__str__"] = node_str;
    bodies["CloudNode.get_ready_description"] = [](Args& a) -> py::object {
        return py::str(truthy(a[0].attr("ready")) ? "Ready" : "Not Ready");
    };
    bodies["CloudNode.short_desc"] = short_desc;
    bodies["CloudNode.__eq__"] = node_eq;
    bodies["CloudNode.has_local_dns"] = has_local_dns;
    // These are the base answers; each node kind overrides the one that describes it.
    for (const char* predicate : {"is_local_container", "is_aws_ami", "is_k8s"})
        bodies[std::string("CloudNode.") + predicate] = answer_false;
    // Any node may be asked for a token; None is the base answer, and only the Kubernetes kind
    // hands one out.
    bodies["CloudNode.get_jwt_access_token"] = [](Args&) { return py::none(); };

    add_node_figure_bodies(bodies);
    add_node_kind_bodies(bodies);
}

}  // namespace hlv::cloud_model
