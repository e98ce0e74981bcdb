// AWSNodeManager: the user's instances as worker nodes, and starting,
// rebooting, stopping and terminating one instance.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "compute_node/support.hpp"

namespace hlv::compute_node {

namespace {

// A linear search by type name in which the first match wins. None means that the catalogue lacks
// the type, which node_of treats as an error.
py::object catalogue_entry(py::handle instance_type) {
    for (py::handle type_def : global("CloudInstances").attr("instance_type_list")) {
        if (py::object(type_def.attr("instance_type")).equal(instance_type)) {
            return py::reinterpret_borrow<py::object>(type_def);
        }
    }
    return py::none();
}

// "shutting-down" -> "Shutting-down": the spelling of NodeState's AWS values.
py::object state_text(py::handle instance) { return instance["State"]["Name"].attr("capitalize")(); }

// The last tag of each key wins; "-" stands for a missing one.
std::pair<py::object, py::object> uuid_and_name(py::handle instance) {
    // Both start as "-", so an instance without tags, or with only one of the two, still gives
    // usable texts.
    py::object uuid = py::str("-"), name = py::str("-");
    if (!instance.contains("Tags")) return {uuid, name};
    for (py::handle tag : instance["Tags"]) {
        py::object key = tag["Key"];
        if (key.equal(py::str("halvora_uuid"))) uuid = tag["Value"];
        else if (key.equal(py::str("Name"))) name = tag["Value"];
    }
    return {uuid, name};
}

// Turns one entry of the EC2 response into a node object. Tags, instance profile and key pair name
// may be absent from the response, so each has a fallback; instance type, state and id are
// required.
py::object node_of(py::handle self, py::handle instance) {
    py::object type_def = catalogue_entry(instance["InstanceType"]);
    py::object state = state_text(instance);
    auto [uuid, name] = uuid_and_name(instance);
    py::object dns = dns_address_of(instance);
    py::object profile = py::none();
    if (instance.contains("IamInstanceProfile")) {
        // EC2 reports the profile as an ARN while the node holds just the name, so the name is
        // extracted from it.
        profile = global("ObjectMetaTextUtil").attr("get_profile_name_from_arn")(
            py::str(instance["IamInstanceProfile"]["Arn"]));
    }
    py::object key_name = instance.contains("KeyName") ? py::object(py::str(instance["KeyName"])) : py::none();
    // An instance type outside the catalogue fails here, and as list_instances catches nothing,
    // one such instance ends the whole listing.
    check(!type_def.is_none(), "");
    // instance_config is None because the launch settings cannot be recovered from EC2; only a
    // node fresh from launch_node carries them.
    return global("AWSCloudNode")(
        py::arg("region") = self.attr("region"), py::arg("instance_id") = instance["InstanceId"],
        py::arg("uuid") = uuid, py::arg("name") = name, py::arg("instance_type_def") = type_def,
        py::arg("dns_address") = dns, py::arg("state") = global("NodeState").attr("from_aws_value")(state),
        py::arg("instance_profile_name") = profile, py::arg("key_pair_name") = key_name,
        py::arg("instance_config") = py::none());
}

// Finds the instances by the owner tag that launch_request writes, compared with this manager's
// username. There is no filter on state, so stopped instances are listed too.
py::object list_instances(Args& a) {
    py::object self = a[0];
    py::object client = self.attr("_get_client")();
    SdkPayloadRedaction quiet;
    py::object response = client.attr("describe_instances")(
        py::arg("Filters") = one(ec2_filter("tag:halvora_username", self.attr("username"))));
    py::list nodes;
    // EC2 groups instances by the launch request that created them; the two loops flatten the
    // groups into one list and keep the order.
    for (py::handle reservation : response["Reservations"]) {
        for (py::handle instance : reservation["Instances"]) nodes.append(node_of(self, instance));
    }
    return py::make_tuple(nodes, success_result());
}

void log_response(py::handle self, py::handle response) { log(self, "debug", py::str(response)); }

// The wait is the one step whose failure only goes to the log.
void wait_until_status_ok(py::handle self, py::handle client, py::handle instance_id) {
    try {
        log(self, "debug", "Waiting until AWS states Worker is ready");
        client.attr("get_waiter")("instance_status_ok").attr("wait")(py::arg("InstanceIds") = one(instance_id));
        log(self, "debug", "AWS stated Worker is ready");
    } catch (py::error_already_set& e) {
        // KeyboardInterrupt and SystemExit derive from BaseException and not from Exception, so
        // they are passed on and a user can still break off a long wait.
        if (!e.matches(PyExc_Exception)) throw;
        HandledException scope(e);
        log(self, "error", "AWS wait failed.", true);
    }
}

// The fourth argument chooses between rebooting and starting, the third whether to wait. Errors of
// the request itself reach the caller, whereas a failed wait is only logged, since the instance
// has already been told to start.
py::object start_node(Args& a) {
    py::object self = a[0], instance_id = a[1];
    py::object client = self.attr("_get_client")();
    SdkPayloadRedaction quiet;
    // The two SDK methods take the same arguments, so the name alone is chosen and looked up on
    // the client.
    const char* operation = truthy(a[3]) ? "reboot_instances" : "start_instances";
    log_response(self, client.attr(operation)(py::arg("InstanceIds") = one(instance_id), py::arg("DryRun") = false));
    if (truthy(a[2])) wait_until_status_ok(self, client, instance_id);
    return py::none();
}

// Returns once EC2 has accepted the request, without waiting for the stopped state. Without
// hibernation the memory content is not kept, so a later start_node boots the system afresh.
py::object stop_node(Args& a) {
    py::object self = a[0];
    py::object client = self.attr("_get_client")();
    SdkPayloadRedaction quiet;
    // Force makes EC2 stop the instance without giving its system time to flush file caches, so
    // recent writes inside it may be lost.
    log_response(self, client.attr("stop_instances")(py::arg("InstanceIds") = one(a[1]), py::arg("Hibernate") = false,
                                                     py::arg("DryRun") = false, py::arg("Force") = true));
    return py::none();
}

// The stop reason is part of the common contract; EC2 has no place for it.
py::object terminate_node(Args& a) {
    py::object self = a[0];
    py::object client = self.attr("_get_client")();
    SdkPayloadRedaction quiet;
    log_response(self, client.attr("terminate_instances")(py::arg("InstanceIds") = one(a[1]), py::arg("DryRun") = false));
    return success_result();
}

}  // namespace

// The signatures come from shared functions and not from here, so a change to a method's arguments
// has to be made there and matched by the indexes into a above.
void add_aws_lifecycle(ClassBuilder& c) {
    c.method(list_instances_fn(), list_instances);
    c.method(start_node_fn(), start_node);
    c.method(stop_node_fn(), stop_node);
    c.method(terminate_node_fn(), terminate_node);
}

}  // namespace hlv::compute_node
