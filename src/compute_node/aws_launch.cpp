// AWSNodeManager.launch_node: one EC2 instance with its disk, tags, security
// group, start-up script, subnet and instance profile, or a dry run of it.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "compute_node/support.hpp"

namespace hlv::compute_node {

namespace {

// A custom subnet id shorter than this is taken for a placeholder and not sent.
constexpr std::size_t kMinSubnetIdLength = 10;

// Python keeps dictionary entries in insertion order, so the fields appear in the order in which
// they are listed.
py::dict entry(std::initializer_list<std::pair<const char*, py::object>> items) {
    py::dict d;
    for (const auto& [key, value] : items) d[key] = value;
    return d;
}

// The caller's launch settings as base64 of their JSON text, the one
// argument of the image's preparation script.
std::string launch_settings_text(py::handle config) {
    // Base64 uses only letters, digits, "+", "/" and "=", so the result can stand unquoted as one
    // shell argument: {"a": 1} becomes eyJhIjogMX0=.
    py::object json_text = import_attr("json", "dumps")(config.attr("launch_instance_settings"));
    py::object encoded = import_attr("base64", "b64encode")(json_text.attr("encode")("utf-8"));
    return encoded.attr("decode")("ascii").cast<std::string>();
}

std::string profiler_line(py::handle self, const std::string& home) {
    py::object seconds = self.attr("core_settings").attr("development_settings__profiler_node_second");
    // Zero or less means no profiling, and the empty string then leaves just a blank line in the
    // script.
    if (!truthy(seconds.attr("__gt__")(0))) return std::string();
    const std::string number = text(seconds);
    log(self, "warning", "Profiler requested! Node will run profiler for " + number + " seconds and quit");
    return "echo '" + number + "' > " + home + "/.halvora/profile.requested";
}

// The profiler line stands before the preparation script, so the request file already exists when
// that script starts. With 60 seconds the line writes 60 into profile.requested.
std::string startup_script(py::handle self, py::handle config) {
    const std::string home = text(global("CoreDef").attr("NODE_HOME_PATH"));
    const std::string settings = launch_settings_text(config);
    const std::string profiler = profiler_line(self, home);
    return "#!/bin/bash\n\n" + profiler + "\nsh " + home + "/.halvora/prepare_compute_node.sh " + settings + "\n\n";
}

// None and texts of up to nine characters give an empty string. Real ids are longer, since
// "subnet-" alone takes seven characters and at least eight hex digits follow.
py::str subnet_id(py::handle self) {
    py::object subnet = self.attr("core_settings").attr("network__aws_custom_subnet");
    if (subnet.is_none() || py::len(subnet) < kMinSubnetIdLength) return py::str("");
    return py::str(subnet);
}

py::object tag(const char* key, py::object value) {
    return entry({{"Key", py::str(key)}, {"Value", std::move(value)}});
}

// Only None is replaced; an empty name stays empty. The request's Name tag and the node object
// both use this function, so they agree.
py::object display_name(py::handle config) {
    py::object name = config.attr("name");
    return name.is_none() ? py::str("?") : name;
}

// The parameters in their fixed order; a dry run without a security group
// leaves the group out rather than create one.
py::dict launch_request(py::handle self, Args& a, py::handle group_id, const std::string& script) {
    py::object type_def = a[1], config = a[2], username = a[4], dry_run = a[5];
    py::dict request;
    // The size is counted in GiB by EC2, and launch has already refused None and zero.
    py::object ebs = entry({{"VolumeSize", config.attr("disk_size")}, {"VolumeType", py::str("gp3")}});
    request["BlockDeviceMappings"] = one(entry({{"DeviceName", py::str("/dev/sda1")}, {"Ebs", ebs}}));
    // With the flag on, EC2 checks permissions and parameters and then answers with an error
    // instead of starting anything; launch_node translates that error.
    request["DryRun"] = dry_run;
    request["ImageId"] = config.attr("instance_template").attr("instance_template_id");
    request["InstanceType"] = type_def.attr("instance_type");
    request["KeyName"] = config.attr("key_pair_name");
    // Minimum and maximum are both 1, so the call starts exactly one instance or fails, and launch
    // can take the first entry of the response.
    request["MaxCount"] = 1;
    request["MinCount"] = 1;
    // Passed as plain text because boto3 encodes the user data of run_instances itself; encoding
    // it here too would leave the instance with an unreadable script.
    request["UserData"] = py::str(script);
    if (!group_id.is_none()) request["SecurityGroupIds"] = one(group_id);
    request["IamInstanceProfile"] = entry({{"Name", config.attr("get_safe_instance_profile_name")()}});
    request["SubnetId"] = subnet_id(self);
    py::list tags;
    // These tags are how an instance is recognised later: list_instances filters on
    // halvora_username, and uuid_and_name reads the other two back.
    tags.append(tag("halvora_uuid", config.attr("uuid")));
    tags.append(tag("Name", display_name(config)));
    tags.append(tag("halvora_username", py::reinterpret_borrow<py::object>(username)));
    request["TagSpecifications"] = one(entry({{"ResourceType", py::str("instance")}, {"Tags", tags}}));
    return request;
}

// Built from the launch settings and the response, without asking EC2 again. The state is set to
// STARTING outright and the address is whatever the response holds at that moment.
py::object started_node(py::handle self, Args& a, py::handle instance) {
    py::object config = a[2];
    return global("AWSCloudNode")(
        py::arg("region") = self.attr("region"), py::arg("instance_id") = py::str(instance["InstanceId"]),
        py::arg("instance_type_def") = a[1], py::arg("uuid") = config.attr("uuid"),
        py::arg("name") = display_name(config), py::arg("dns_address") = dns_address_of(instance),
        py::arg("state") = global("NodeState").attr("STARTING"), py::arg("key_pair_name") = config.attr("key_pair_name"),
        py::arg("instance_config") = config);
}

// Blocks until EC2's status checks pass. Nothing is caught here, so a failed wait leaves launch as
// an exception although the instance has already been started.
void wait_until_status_ok(py::handle self, py::handle client, py::handle instance_id) {
    log(self, "debug", "Waiting until AWS states Worker is ready");
    client.attr("get_waiter")("instance_status_ok").attr("wait")(py::arg("InstanceIds") = one(instance_id));
    log(self, "debug", "AWS stated Worker is ready");
}

// Does the work without handling errors, which is left to launch_node. The order matters: the disk
// size is checked before the security group is touched, and the group id and script must be ready
// before the request is put together.
py::object launch(py::handle self, Args& a) {
    py::object client = self.attr("_get_client")();
    py::object config = a[2];
    check(truthy(config.attr("disk_size")), "No disk size provided");
    SdkPayloadRedaction quiet;
    py::object group_name = self.attr("halvora_security_group_name");
    // A dry run only looks the group up by name and may get None, in which case launch_request
    // omits it. A real launch goes through the method that makes sure of a group.
    py::object group_id = truthy(a[5]) ? self.attr("_get_security_group_id")(group_name)
                                       : self.attr("_check_and_get_security_group_id")();
    const std::string script = startup_script(self, config);
    // launch_request reads the template's id, which would fail on None with a less direct error.
    check(!config.attr("instance_template").is_none(), "");
    py::dict request = launch_request(self, a, group_id, script);
    // A successful dry run does not get past this call, because EC2 reports it as an error; the
    // lines below handle a real instance.
    py::object response = client.attr("run_instances")(**request);
    log(self, "debug", py::str("Start new Worker response:\n ") + py::str(response));
    py::object instance = response["Instances"][py::int_(0)];
    py::object node = started_node(self, a, instance);
    if (truthy(a[6])) wait_until_status_ok(self, client, node.attr("instance_id"));
    return py::make_tuple(node, success_result());
}

// Returns a pair of node and result. Client errors become a result with None as the node, while
// other exceptions, such as a failed check, pass through.
py::object launch_node(Args& a) {
    py::object self = a[0];
    try {
        return launch(self, a);
    } catch (py::error_already_set& e) {
        if (!is_client_error(e)) throw;
        HandledException scope(e);
        py::object code = client_error_code(e);
        // This code means that the real call would have succeeded, so it is answered with its own
        // error code and not logged as an error.
        if (code.equal(py::str("DryRunOperation"))) {
            return py::make_tuple(py::none(), error_result(py::none(), error_code("DRY_RUN_OPERATION")));
        }
        // The account is not subscribed to what the image or service requires. The caller gets a
        // distinct code and no message, so that it can react to this case specifically.
        if (code.equal(py::str("OptInRequired"))) {
            log(self, "error", "Exception occurred when starting Worker", true);
            return py::make_tuple(py::none(), error_result(py::none(), error_code("OPT_IN_REQUIRED")));
        }
        log(self, "error", "Exception occurred when tyring to starting Worker", true);
        // No special code here: the caller has only the SDK's message to go by.
        return py::make_tuple(py::none(), error_result(client_error_message(e)));
    }
}

}  // namespace

void add_aws_launch(ClassBuilder& c) { c.method(launch_node_fn(), launch_node); }

}  // namespace hlv::compute_node
