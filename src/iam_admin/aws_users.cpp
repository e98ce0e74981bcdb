/*
 * Manages IAM users for the identity manager: it creates and finds them, puts them in groups,
 * issues their access keys and names the default policies of each kind of user. Replies about a
 * user go through the class's own record parser, which turns them into CloudUser objects. The
 * tagging helper and the missing-entity test are shared with the profile and policy code.
 */
#include "iam_admin/aws_users.hpp"

#include "common/errors.hpp"
#include "iam_admin/aws_user_policy.hpp"
#include "iam_admin/iam_calls.hpp"
#include "iam_admin/secret_redaction.hpp"

namespace hlv::iam_admin {

namespace {

py::dict tag(const char* key, py::object value) {
    py::dict entry;
    entry["Key"] = py::str(key);
    entry["Value"] = std::move(value);
    return entry;
}

py::list policies(py::handle self, std::initializer_list<const char*> constants) {
    py::list arns;
    // The constants are read through self, so a subclass can replace a policy ARN by redefining
    // the class attribute.
    for (const char* name : constants) arns.append(self.attr(name));
    return arns;
}

}  // namespace

py::list platform_tags() {
    py::list tags;
    tags.append(tag("Name", py::str("halvora")));
    return tags;
}

bool is_no_such_entity(py::handle self, py::error_already_set& e) {
    // The client carries its own exception classes, so botocore need not be imported for the
    // comparison.
    return e.matches(iam(self).attr("exceptions").attr("NoSuchEntityException"));
}

py::object create_user(Args& a) {
    py::list tags = platform_tags();
    tags.append(tag("Email", a[2]));
    py::object response = iam(a[0]).attr("create_user")(py::arg("UserName") = a[1], py::arg("Tags") = tags);
    log(a[0], "debug", "AWS user " + text(a[1]) + " created");
    return a[0].attr("_get_user_from_aws_user_dict")(response["User"]);
}

py::object get_user(Args& a) {
    try {
        py::object response = iam(a[0]).attr("get_user")(py::arg("UserName") = a[1]);
        log(a[0], "debug", "AWS user " + text(a[1]) + " exists");
        return a[0].attr("_get_user_from_aws_user_dict")(response["User"]);
    } catch (py::error_already_set& e) {
        if (!is_no_such_entity(a[0], e)) throw;
        hlv::HandledException scope(e);
        log_with_trace(a[0], "error", "AWS user " + text(a[1]) + " not exists");
        // None tells the user manager's enrolment to create the user, so other errors must not end
        // up here.
        return py::none();
    }
}

py::object add_user_to_group(Args& a) {
    iam(a[0]).attr("add_user_to_group")(py::arg("UserName") = a[1], py::arg("GroupName") = a[2]);
    log(a[0], "debug", "AWS user " + text(a[1]) + " added to group : " + text(a[2]));
    return py::none();
}

py::object get_groups_for_user(Args& a) {
    py::list names;
    try {
        py::object response = iam(a[0]).attr("list_groups_for_user")(py::arg("UserName") = a[1]);
        for (py::handle group : response["Groups"]) names.append(group["GroupName"]);
    } catch (py::error_already_set& e) {
        // A failed listing is logged and not raised: the caller gets the names gathered so far,
        // usually an empty list, and cannot tell this from a user without groups.
        hlv::HandledException scope(e);
        log_with_trace(a[0], "warning", "Exception occurred while getting groups of user : " + text(a[1]));
    }
    return names;
}

py::object create_auth(Args& a) {
    log(a[0], "debug", "Creating AWS Access key ID for user : " + text(a[1]));
    py::object response;
    {
        // The scope covers just the request, since the reply is parsed and logged inside that
        // call; response is declared outside so that it outlives the filter.
        SecretBodyRedaction redaction;
        response = iam(a[0]).attr("create_access_key")(py::arg("UserName") = a[1]);
    }
    log(a[0], "debug", "AWS Access key ID created for user : " + text(a[1]));
    // AWS hands out the secret in this reply alone, so a key whose reply is lost has to be
    // replaced by a new one.
    py::object key = response["AccessKey"];
    return global("AWSCloudAuth")(py::arg("aws_access_key_id") = key["AccessKeyId"],
                                  py::arg("aws_secret_access_key") = key["SecretAccessKey"]);
}

py::object default_admin_policies(Args& a) {
    return policies(a[0], {"EC2_FULL_ACCESS_POLICY_ARN", "S3_FULL_ACCESS_POLICY_ARN", "IAM_FULL_ACCESS_POLICY_ARN"});
}

py::object default_user_policies(Args& a) {
    py::list arns = policies(a[0], {"EC2_FULL_ACCESS_POLICY_ARN", "S3_FULL_ACCESS_POLICY_ARN"});
    // Takes the place of full IAM access in the administrators' list. This call can create the
    // policy in the account, so the getter may write as well as read.
    arns.append(user_iam_policy_arn(a[0]));
    return arns;
}

py::object default_instance_profile_policies(Args& a) {
    return policies(a[0], {"EC2_FULL_ACCESS_POLICY_ARN", "S3_FULL_ACCESS_POLICY_ARN"});
}

py::object user_from_aws_user_dict(Args& a) {
    py::str username(a[0]["UserName"]);
    py::str arn(a[0]["Arn"]);
    // findall returns the captured digits: "arn:aws:iam::111122223333:user/alice" gives
    // ["111122223333"]. With no match the account number is None.
    py::list accounts = py::module_::import("re").attr("findall")(R"(arn:aws:iam::(\d+):)", arn);
    py::object account_id = accounts.empty() ? py::object(py::none()) : py::object(accounts[0]);
    return global("CloudUser")(username, account_id);
}

}  // namespace hlv::iam_admin
