/*
 * Runs the group operations through the manager's IAM client. Creating, finding and attaching let
 * errors through to the caller, while the two policy look-ups turn a Python error into a logged
 * warning and None. One look-up reads a policy embedded in the group with a single call; the other
 * searches the attached policies and then follows the match to its default version.
 */
#include "iam_admin/aws_groups.hpp"

#include "common/errors.hpp"
#include "iam_admin/iam_calls.hpp"

namespace hlv::iam_admin {

namespace {

// Every failure of a policy look-up ends here: the caller only learns "no address".
py::object policy_not_read(py::handle self, py::error_already_set& e, py::handle group, py::handle policy) {
    hlv::HandledException scope(e);
    log_with_trace(self, "warning", "Exception while getting group policy. group_name: " + text(group) +
                                        " , policy_name : " + text(policy));
    return py::none();
}

// `verdict` follows the policy text directly, so it must bring its own leading space, as " exists"
// does.
std::string policy_line(py::handle group, py::handle policy, const char* verdict) {
    return "AWS Group : " + text(group) + "  Policy: " + text(policy) + verdict;
}

// The ARN of the first attached policy whose ARN or name is `policy`.
py::object find_attached_policy(py::handle self, py::handle group, py::handle policy) {
    py::object response = iam(self).attr("list_attached_group_policies")(py::arg("GroupName") = group);
    for (py::handle record : response["AttachedPolicies"]) {
        py::object arn = record["PolicyArn"];
        if (arn.equal(policy)) return arn;
        if (py::object(record["PolicyName"]).equal(policy)) return arn;
    }
    return py::none();
}

// Two calls are needed: get_policy gives only the policy's metadata with the id of its default
// version, and get_policy_version gives the document itself. Only the first statement is used.
py::object default_version_resource_uri(py::handle self, py::handle arn) {
    py::object policy = iam(self).attr("get_policy")(py::arg("PolicyArn") = arn);
    py::object version = iam(self).attr("get_policy_version")(
        py::arg("PolicyArn") = arn, py::arg("VersionId") = policy["Policy"]["DefaultVersionId"]);
    // A bare 0 could also be taken as a null `const char*` key, so the index is passed as a Python
    // int.
    py::str resource(version["PolicyVersion"]["Document"]["Statement"][py::int_(0)]["Resource"]);
    return global("ObjectMetaTextUtil").attr("convert_s3_arn_to_s3_uri")(resource);
}

}  // namespace

py::object create_group(Args& a) {
    // IAM refuses a name that is already taken, and that error goes to the caller; the log line is
    // reached only after success.
    iam(a[0]).attr("create_group")(py::arg("GroupName") = a[1]);
    log(a[0], "debug", "AWS Group Created " + text(a[1]));
    return py::none();
}

py::object has_group(Args& a) {
    // One listing, no paging: only the groups of the first page are searched.
    py::object response = iam(a[0]).attr("list_groups")();
    for (py::handle record : response["Groups"]) {
        // The whole name must match, case included: "admins" does not find "Admins".
        if (py::object(record["GroupName"]).equal(a[1])) {
            log(a[0], "debug", "AWS Group " + text(a[1]) + " exists");
            return py::bool_(true);
        }
    }
    log(a[0], "debug", "AWS Group " + text(a[1]) + " not exists");
    return py::bool_(false);
}

py::object get_group_policy_resource_arn(Args& a) {
    try {
        py::object response = iam(a[0]).attr("get_group_policy")(py::arg("GroupName") = a[1],
                                                                   py::arg("PolicyName") = a[2]);
        return response["PolicyDocument"]["Statement"]["Resource"];
    } catch (py::error_already_set& e) {
        return policy_not_read(a[0], e, a[1], a[2]);
    }
}

py::object get_group_policy_resource_uri(Args& a) {
    py::handle self = a[0], group = a[1], policy = a[2];
    py::object arn;
    try {
        arn = find_attached_policy(self, group, policy);
        // No match is an ordinary outcome, logged at debug level, whereas a failed listing is
        // logged as a warning below. The caller gets None for both.
        if (!py::bool_(arn)) {
            log(self, "debug", policy_line(group, policy, " NOT exists"));
            return py::none();
        }
    } catch (py::error_already_set& e) {
        return policy_not_read(self, e, group, policy);
    }
    log(self, "debug", policy_line(group, policy, " exists"));
    // This second try leaves the log call above outside both, so an error in logging is not
    // reported as a failed look-up.
    try {
        return default_version_resource_uri(self, arn);
    } catch (py::error_already_set& e) {
        return policy_not_read(self, e, group, policy);
    }
}

py::object attach_group_policy(Args& a) {
    // IAM accepts only an ARN here, so a plain policy name, which the look-up above also matches,
    // does not work.
    iam(a[0]).attr("attach_group_policy")(py::arg("GroupName") = a[1], py::arg("PolicyArn") = a[2]);
    log(a[0], "debug", "AWS Group policy attached. Group: " + text(a[1]) + " - Policy : " + text(a[2]));
    return py::none();
}

}  // namespace hlv::iam_admin
