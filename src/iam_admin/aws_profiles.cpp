/*
 * Sets up the IAM role and instance profile through which a user's EC2 instances get their
 * permissions. Both carry the same name: policies attach to the role, and the profile hands the
 * role to the instance. The composite methods call the single steps through self by their Python
 * names, so an override of a step takes effect here too.
 */
#include "iam_admin/aws_profiles.hpp"

#include "common/pyutil.hpp"
#include "iam_admin/aws_users.hpp"
#include "iam_admin/iam_calls.hpp"

namespace hlv::iam_admin {

namespace {

// The role's trust document: EC2 instances may assume it.
py::str ec2_trust_document() {
    py::dict principal;
    principal["Service"] = "ec2.amazonaws.com";
    py::dict statement;
    statement["Effect"] = "Allow";
    statement["Principal"] = principal;
    statement["Action"] = "sts:AssumeRole";
    py::list statements;
    statements.append(statement);
    py::dict document;
    document["Version"] = "2012-10-17";
    document["Statement"] = statements;
    return hlv::json_dumps(document);
}

}  // namespace

py::object instance_profile_exists(Args& a) {
    try {
        iam(a[0]).attr("get_instance_profile")(py::arg("InstanceProfileName") = a[1]);
    } catch (py::error_already_set& e) {
        // Just the missing-entity error means "no". A denied or failed call is raised again,
        // because answering false would send the caller on to create the profile.
        if (!is_no_such_entity(a[0], e)) throw;
        log(a[0], "debug", "Instance Profile name : " + text(a[1]) + " not exists");
        return py::bool_(false);
    }
    log(a[0], "debug", "Instance Profile name : " + text(a[1]) + " already exists");
    return py::bool_(true);
}

py::object create_instance_profile(Args& a) {
    py::handle self = a[0], name = a[1];
    // The role and the profile must both exist before one is put into the other, and the policies
    // need the role. A step that fails raises and leaves the earlier ones in place.
    self.attr("_create_role")(name);
    self.attr("_create_instance_profile")(name);
    self.attr("_add_role_to_instance_profile")(name, name);
    self.attr("attach_policy_to_instance_profile")(name, a[2]);
    return py::none();
}

py::object attach_policy_to_instance_profile(Args& a) {
    for (py::handle arn : a[2]) a[0].attr("_attach_role_policy")(a[1], arn);
    return py::none();
}

py::object create_role(Args& a) {
    iam(a[0]).attr("create_role")(py::arg("RoleName") = a[1], py::arg("AssumeRolePolicyDocument") = ec2_trust_document(),
                                  py::arg("Tags") = platform_tags());
    return py::none();
}

py::object create_bare_instance_profile(Args& a) {
    iam(a[0]).attr("create_instance_profile")(py::arg("InstanceProfileName") = a[1], py::arg("Tags") = platform_tags());
    return py::none();
}

py::object add_role_to_instance_profile(Args& a) {
    // Positional arguments arrive with the role first and the profile second, the reverse of the
    // keywords here.
    iam(a[0]).attr("add_role_to_instance_profile")(py::arg("InstanceProfileName") = a[2], py::arg("RoleName") = a[1]);
    return py::none();
}

py::object attach_role_policy(Args& a) {
    iam(a[0]).attr("attach_role_policy")(py::arg("RoleName") = a[1], py::arg("PolicyArn") = a[2]);
    return py::none();
}

}  // namespace hlv::iam_admin
