/*
 * Finds the account's policy for ordinary users, or creates it when the account has none. The
 * caller's STS identity supplies the partition and account number, from which the policy's own ARN
 * and those of the resources inside it are built. The document lets a user set up a role and an
 * instance profile named after them, attach the listed default policies to that role, and make the
 * reads behind the organisation configuration look-up.
 */
#include "iam_admin/aws_user_policy.hpp"

#include "common/pyutil.hpp"
#include "iam_admin/aws_users.hpp"
#include "iam_admin/iam_calls.hpp"

namespace hlv::iam_admin {

namespace {

py::list texts(std::initializer_list<py::object> items) {
    py::list out;
    for (const py::object& item : items) out.append(item);
    return out;
}

py::dict allow(const char* sid, py::list actions, py::list resources) {
    py::dict statement;
    statement["Sid"] = sid;
    statement["Effect"] = "Allow";
    statement["Action"] = std::move(actions);
    statement["Resource"] = std::move(resources);
    return statement;
}

// Every resource is named in the caller's own account; "${aws:username}" is
// IAM's policy variable for the user whose request is checked.
py::str user_policy_document(py::handle self, const std::string& prefix) {
    py::object users = global("UserManager");
    auto arn = [&](const std::string& kind, py::handle name) { return py::str(prefix + kind + "/" + text(name)); };
    // The template "halvora-ec2-role-{}" becomes "halvora-ec2-role-${aws:username}", which IAM
    // resolves to "halvora-ec2-role-alice" for alice. The user manager builds the same name from
    // the same template, so the two must stay in step.
    py::object own_role_name = py::str(users.attr("HLV_USER_INSTANCE_PROFILE_NAME_FORMAT")).attr("format")("${aws:username}");
    py::str role = arn("role", own_role_name), profile = arn("instance-profile", own_role_name);

    py::dict attach = allow("AttachInstanceProfilePoliciesToOwnRole", texts({py::str("iam:AttachRolePolicy")}),
                            texts({role}));
    // Limits the attach action to the default instance-profile policies; without this condition
    // the statement would allow any policy on the role.
    py::dict policy_arns;
    policy_arns["iam:PolicyARN"] = self.attr("get_default_user_instance_profile_policies")();
    py::dict condition;
    condition["ArnEquals"] = policy_arns;
    attach["Condition"] = condition;

    py::list statements;
    statements.append(allow("OwnEc2Role",
                            texts({py::str("iam:CreateRole"), py::str("iam:GetRole"), py::str("iam:TagRole"),
                                   py::str("iam:PassRole")}),
                            texts({role})));
    statements.append(attach);
    statements.append(allow("OwnInstanceProfile",
                            texts({py::str("iam:CreateInstanceProfile"), py::str("iam:GetInstanceProfile"),
                                   py::str("iam:TagInstanceProfile"), py::str("iam:AddRoleToInstanceProfile")}),
                            texts({profile})));
    statements.append(allow("OwnGroups", texts({py::str("iam:ListGroupsForUser")}),
                            texts({arn("user", py::str("${aws:username}"))})));
    // These are the group and policy names that get_user_org_config_resource_uri passes on, so
    // ordinary users can make that look-up themselves.
    statements.append(allow("OrganisationConfiguration",
                            texts({py::str("iam:ListAttachedGroupPolicies"), py::str("iam:GetPolicy"),
                                   py::str("iam:GetPolicyVersion")}),
                            texts({arn("group", users.attr("HLV_USER_GROUP")),
                                   arn("policy", users.attr("HLV_GROUP_CONFIG_POLICY"))})));
    py::dict document;
    // Policy variables need this version of the policy language; under the older one
    // "${aws:username}" would be plain text.
    document["Version"] = "2012-10-17";
    document["Statement"] = statements;
    return hlv::json_dumps(document);
}

}  // namespace

py::object user_iam_policy_arn(py::handle self) {
    py::object identity = self.attr("sts_client").attr("get_caller_identity")();
    // The second field of the ARN is the partition: "arn:aws-cn:sts::..." gives "aws-cn".
    const std::string partition = py::str(identity["Arn"]).attr("split")(":")[py::int_(1)].cast<std::string>();
    const std::string prefix = "arn:" + partition + ":iam::" + text(identity["Account"]) + ":";
    py::object name = self.attr("USER_IAM_POLICY_NAME");
    py::str arn(prefix + "policy/" + text(name));
    try {
        // An existing policy is returned as it stands, so an edit to the document above reaches
        // just those accounts that have no policy of this name yet.
        iam(self).attr("get_policy")(py::arg("PolicyArn") = arn);
        return std::move(arn);
    } catch (py::error_already_set& e) {
        if (!is_no_such_entity(self, e)) throw;
    }
    py::object created = iam(self).attr("create_policy")(
        py::arg("PolicyName") = name, py::arg("PolicyDocument") = user_policy_document(self, prefix),
        py::arg("Description") = "Platform users: their own EC2 role and instance profile",
        py::arg("Tags") = platform_tags());
    log(self, "debug", "AWS Policy : " + text(name) + " created");
    return created["Policy"]["Arn"];
}

}  // namespace hlv::iam_admin
