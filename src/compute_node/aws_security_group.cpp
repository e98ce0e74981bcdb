// AWSNodeManager: the workers' shared security group, found or created, and
// the inbound rules it lacks; and the (empty) instance-type list of EC2.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "compute_node/support.hpp"

namespace hlv::compute_node {

namespace {

// The custom VPC counts only together with a custom subnet.
py::object custom_vpc(py::handle self) {
    // None tells the two callers different things: the look-up then searches without a VPC filter,
    // while the creation falls back to the default VPC. A VPC set without a subnet is treated
    // exactly like no VPC at all.
    py::object settings = self.attr("core_settings");
    py::object vpc = settings.attr("network__aws_custom_vpc");
    py::object subnet = settings.attr("network__aws_custom_subnet");
    return truthy(vpc) && truthy(subnet) ? vpc : py::none();
}

// Asks EC2 for the VPCs flagged as default and takes the first. A region without one gives an
// empty list, so the index raises and the group creation that wanted the id stops before it sends
// its own request.
py::object get_default_vpc_id(Args& a) {
    py::object client = a[0].attr("_get_client")();
    SdkPayloadRedaction quiet;
    py::object response = client.attr("describe_vpcs")(py::arg("Filters") = one(ec2_filter("isDefault", py::str("true"))));
    return py::str(response["Vpcs"][py::int_(0)]["VpcId"]);
}

// A refused look-up counts as a missing group: the creation that follows
// then reports what the caller may not do.
py::object get_security_group_id(Args& a) {
    py::object self = a[0], name = a[1];
    // Built up front because two outcomes log the same text: an empty answer and a refused call.
    const std::string missing = "Security Group : " + text(name) + " Not Exists";
    try {
        py::list filters = one(ec2_filter("group-name", name));
        py::object vpc = custom_vpc(self);
        // The VPC narrows the search only when the settings give the full pair; otherwise the
        // group name alone decides, and the first match is used.
        if (!vpc.is_none()) filters.append(ec2_filter("vpc-id", vpc));
        py::object client = self.attr("_get_client")();
        SdkPayloadRedaction quiet;
        py::object response = client.attr("describe_security_groups")(py::arg("Filters") = filters);
        // The key is tested before it is indexed, since a missing key would raise; an empty list
        // falls through to the same None as a missing key.
        if (response.contains("SecurityGroups") && truthy(response["SecurityGroups"])) {
            return response["SecurityGroups"][py::int_(0)]["GroupId"];
        }
        log(self, "debug", missing);
        return py::none();
    } catch (py::error_already_set& e) {
        // Only errors that is_client_error accepts become "missing"; anything else is rethrown, so
        // an unrelated failure does not lead the caller into creating a group.
        if (!is_client_error(e)) throw;
        HandledException scope(e);
        log(self, "debug", missing, true);
        return py::none();
    }
}

py::object create_security_group(Args& a) {
    py::object self = a[0], name = a[1];
    py::object vpc = custom_vpc(self);
    // The default VPC is looked up only when the settings name none, which saves a request and
    // lets accounts without a default VPC work through the custom pair.
    if (vpc.is_none()) vpc = self.attr("_get_default_vpc_id")();
    py::object client = self.attr("_get_client")();
    SdkPayloadRedaction quiet;
    py::object response = client.attr("create_security_group")(
        py::arg("Description") = "Halvora AI security group", py::arg("GroupName") = name, py::arg("VpcId") = vpc);
    log(self, "info", "Security Group : " + text(name) + " created");
    return response["GroupId"];
}

py::object list_inbound_rules(Args& a) {
    py::object client = a[0].attr("_get_client")();
    SdkPayloadRedaction quiet;
    py::object response =
        client.attr("describe_security_group_rules")(py::arg("Filters") = one(ec2_filter("group-id", a[1])));
    py::object rule_cls = global("SecurityGroupRule");
    py::list rules;
    for (py::handle rule : response["SecurityGroupRules"]) {
        // EC2 lists both directions in one answer; outbound rules are skipped so that they cannot
        // pass for a wanted inbound one.
        if (truthy(rule["IsEgress"])) continue;
        // Only ports and protocol are carried over. EC2 keeps one rule per source range, so a port
        // opened to two ranges appears here twice, which does not disturb the search for a first
        // match.
        rules.append(rule_cls(rule["FromPort"], rule["ToPort"], rule["IpProtocol"]));
    }
    return rules;
}

// The source ranges come from the settings, a comma list that defaults to
// every address; a value that is no IPv4 range stops the change.
py::list ingress_cidrs(py::handle self) {
    py::object setting = self.attr("core_settings").attr("network__aws_ingress_cidrs");
    py::object network = import_attr("ipaddress", "IPv4Network");
    py::list cidrs;
    for (py::handle piece : py::str(setting.is_none() ? py::str("") : setting).attr("split")(",")) {
        py::object cidr = piece.attr("strip")();
        if (!truthy(cidr)) continue;
        try {
            network(cidr);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError)) throw;
            raise(PyExc_ValueError, "[network] aws_ingress_cidrs: " + text(cidr) + " is not an IPv4 range");
        }
        cidrs.append(cidr);
    }
    // Reached only when every piece was valid or blank, so a mistyped range raises above and never
    // turns into the open default.
    if (cidrs.empty()) cidrs.append(py::str("0.0.0.0/0"));
    return cidrs;
}

py::object add_inbound_rules(Args& a) {
    py::object self = a[0];
    // Read before the client is fetched, so a bad setting raises before any request goes out.
    py::list cidrs = ingress_cidrs(self);
    py::list permissions;
    for (py::handle rule : a[2]) {
        py::list ranges;
        for (py::handle cidr : cidrs) {
            // A new dict for each pair of rule and range, because the description belongs to the
            // rule. Two rules and two ranges make two permissions with two ranges each, sent in
            // one request.
            py::dict range;
            range["CidrIp"] = cidr;
            range["Description"] = rule.attr("description");
            ranges.append(range);
        }
        py::dict permission;
        permission["FromPort"] = rule.attr("from_port");
        permission["IpProtocol"] = rule.attr("ip_protocol");
        permission["ToPort"] = rule.attr("to_port");
        permission["IpRanges"] = ranges;
        permissions.append(permission);
    }
    py::object client = self.attr("_get_client")();
    SdkPayloadRedaction quiet;
    client.attr("authorize_security_group_ingress")(py::arg("GroupId") = a[1], py::arg("IpPermissions") = permissions);
    return py::none();
}

// Sends no request and still reports success, so the empty list does not read as a failure.
py::object list_instance_types(Args&) { return py::make_tuple(py::list(), success_result()); }

py::object check_and_get_security_group_id(Args& a) {
    py::object self = a[0];
    py::object name = self.attr("halvora_security_group_name");
    py::object group_id = self.attr("_get_security_group_id")(name);
    if (group_id.is_none() || !truthy(group_id)) {
        log(self, "debug", "Security Group does not exist. Creating : " + text(name));
        group_id = self.attr("_create_security_group")(name);
    }
    // Runs for a found group as well as a new one. If adding rules raises after a creation, the
    // next call finds the group by name and tries the missing rules again.
    self.attr("_add_not_existing_inbound_rules")(group_id);
    return group_id;
}

// A rule counts as present by ports and protocol alone, so a rule that
// someone narrowed to fewer addresses is never widened again.
py::object add_not_existing_inbound_rules(Args& a) {
    py::object self = a[0];
    py::object existing = self.attr("_list_inbound_security_group_rules")(a[1]);
    py::list missing;
    // Compares each wanted rule with the listed ones and collects those without a match, so that
    // one request can add them together.
    for (py::handle wanted : global("SecurityGroupRules").attr("inbound_list")) {
        py::object found = py::none();
        for (py::handle rule : existing) {
            if (py::reinterpret_borrow<py::object>(rule).equal(wanted)) {
                found = py::reinterpret_borrow<py::object>(rule);
                break;
            }
        }
        if (!found.is_none()) {
            log(self, "debug", py::str("Inbound Rule Found : ") + py::str(found));
        } else {
            log(self, "debug", py::str("Inbound Rule Not Found : ") + py::str(wanted));
            missing.append(wanted);
        }
    }
    // A complete group ends here, so repeated calls only read from EC2.
    if (missing.empty()) {
        log(self, "debug", "All rules exists. Nothing to do");
        return py::none();
    }
    self.attr("_add_inbound_security_group_rules")(a[1], missing);
    log(self, "debug", "Added not existing rules");
    return py::none();
}

}  // namespace

// The order of the arg calls fixes the positions read from Args: self is a[0], the next a[1]. The
// routines above reach each other through these Python names, so a rename must change the strings
// in both places.
void add_aws_security_group(ClassBuilder& c) {
    c.method(Fn("_get_default_vpc_id").arg("self").returns("str"), get_default_vpc_id);
    c.method(Fn("_get_security_group_id").arg("self").arg("name", "str").returns("Optional[str]"),
             get_security_group_id);
    c.method(Fn("_create_security_group").arg("self").arg("name", "str").returns("str"), create_security_group);
    c.method(Fn("_list_inbound_security_group_rules")
                 .arg("self")
                 .arg("security_group_id", "str")
                 .returns("List[SecurityGroupRule]"),
             list_inbound_rules);
    c.method(Fn("_add_inbound_security_group_rules")
                 .arg("self")
                 .arg("security_group_id", "str")
                 .arg("rules", "List[SecurityGroupRule]"),
             add_inbound_rules);
    c.method(list_instance_types_fn(), list_instance_types);
    c.method(Fn("_check_and_get_security_group_id").arg("self").returns("str"), check_and_get_security_group_id);
    c.method(Fn("_add_not_existing_inbound_rules").arg("self").arg("security_group_id", "str"),
             add_not_existing_inbound_rules);
}

}  // namespace hlv::compute_node
