// halvoracore.iam_admin: the platform's users, groups, access keys, EC2 roles
// and instance profiles in an AWS account.  The AWS SDK is imported inside the
// calls that use it, so the module loads without it.
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"
#include "iam_admin/aws_connection.hpp"
#include "iam_admin/aws_groups.hpp"
#include "iam_admin/aws_identity.hpp"
#include "iam_admin/aws_profiles.hpp"
#include "iam_admin/aws_users.hpp"
#include "iam_admin/cloud_user.hpp"
#include "iam_admin/user_manager.hpp"

namespace py = pybind11;
using hlv::Args;
using hlv::ClassBuilder;
using hlv::Fn;
namespace ia = hlv::iam_admin;

namespace {

using Params = std::vector<std::pair<const char*, const char*>>;  // (name, annotation)

// Builds a method signature with self first, so the declared parameters reach the body from a[1]
// onwards.
Fn op(const char* name, const Params& params, const char* returns) {
    Fn fn(name);
    fn.arg("self");
    for (const auto& [param, annotation] : params) fn.arg(param, annotation);
    return fn.returns(returns);
}

// The sixteen operations every identity manager provides, in declaration order.
struct Operation {
    const char* name;
    Params params;
    const char* returns;
    // The body bound on AWSIAMManager; the abstract class takes the same name and signature but
    // not this function.
    hlv::Impl aws;
};

const std::vector<Operation>& operations() {
    // Built once, on the first call, and read by both class binders, so an abstract method and its
    // AWS override cannot drift apart. A new entry here adds both at once.
    static const std::vector<Operation> list = {
        {"create_group", {{"group_name", "str"}}, "None", ia::create_group},
        {"has_group", {{"group_name", "str"}}, "bool", ia::has_group},
        {"get_group_policy_resource_uri", {{"group_name", "str"}, {"policy_arn", "str"}}, "Optional[str]",
         ia::get_group_policy_resource_uri},
        {"attach_group_policy", {{"group_name", "str"}, {"policy_arn", "str"}}, "None", ia::attach_group_policy},
        {"create_user", {{"user_name", "str"}, {"email", "str"}}, "CloudUser", ia::create_user},
        {"who_am_i", {}, "Tuple[Optional[CloudUser], OPResult]", ia::who_am_i},
        {"get_user", {{"user_name", "str"}}, "Optional[CloudUser]", ia::get_user},
        {"add_user_to_group", {{"user_name", "str"}, {"group_name", "str"}}, "None", ia::add_user_to_group},
        {"get_groups_for_user", {{"user_name", "str"}}, "List[str]", ia::get_groups_for_user},
        {"create_auth", {{"user_name", "str"}}, "CloudAuth", ia::create_auth},
        {"get_default_admin_policies", {}, "List[str]", ia::default_admin_policies},
        {"get_default_user_policies", {}, "List[str]", ia::default_user_policies},
        {"get_default_user_instance_profile_policies", {}, "List[str]", ia::default_instance_profile_policies},
        {"instance_profile_exists", {{"name", "str"}}, "bool", ia::instance_profile_exists},
        {"create_instance_profile", {{"name", "str"}, {"policy_arn_list", "List[str]"}}, "None",
         ia::create_instance_profile},
        {"attach_policy_to_instance_profile", {{"name", "str"}, {"policy_arn_list", "List[str]"}}, "None",
         ia::attach_policy_to_instance_profile},
    };
    return list;
}

void bind_cloud_user(py::module_& m) {
    ClassBuilder c(m, "CloudUser");
    c.doc("One cloud identity: its user name and the number of its account.");
    // account_id is optional because the parser of IAM user records passes None when it finds no
    // account number in the ARN.
    c.method(Fn("__init__").arg("self").arg("username", "str").arg("account_id", "Optional[str]"), ia::cloud_user_init);
    c.method(Fn("__str__").arg("self").returns("str"), ia::cloud_user_str);
    c.build();
}

py::object bind_iam_manager(py::module_& m) {
    py::module_ abc = py::module_::import("abc");
    ClassBuilder c(m, "IAMManager");
    c.doc("The identity manager of one cloud region: users, groups, policies, credentials and instance profiles.");
    c.method(Fn("__init__").arg("self").arg("region", "CloudRegion").arg("auth", "CloudAuth"), ia::iam_manager_init);
    for (const Operation& o : operations()) {
        // The abstract body does nothing and returns None, which is also what an override gets
        // when it calls the base method.
        c.method(op(o.name, o.params, o.returns), [](Args&) { return py::none(); });
        // The method has to be in the namespace before it can be wrapped, and wrapped before the
        // class is made, because ABCMeta collects the abstract names at creation.
        c.namespace_dict()[o.name] = abc.attr("abstractmethod")(c.namespace_dict()[o.name]);
    }
    // The class is created by calling ABCMeta on the collected namespace, in place of the
    // builder's own build step. That makes Python refuse to instantiate a subclass that leaves one
    // of the operations undefined.
    py::object cls = abc.attr("ABCMeta")("IAMManager", py::tuple(), c.namespace_dict());
    // As build() is not used for this class, it is bound to the module by hand. It is also
    // returned, to serve as the base of the AWS class.
    m.attr("IAMManager") = cls;
    return cls;
}

void bind_aws_iam_manager(py::module_& m, py::object base) {
    ClassBuilder c(m, "AWSIAMManager", py::make_tuple(base));
    c.doc("The identity manager of an AWS region, through the IAM and STS services.");
    // These ARNs are class attributes because the default-policy getters read them by name through
    // self; a renamed attribute must be renamed in those lists too.
    c.attr("EC2_FULL_ACCESS_POLICY_ARN", py::str("arn:aws:iam::aws:policy/AmazonEC2FullAccess"));
    c.attr("S3_FULL_ACCESS_POLICY_ARN", py::str("arn:aws:iam::aws:policy/AmazonS3FullAccess"));
    c.attr("IAM_FULL_ACCESS_POLICY_ARN", py::str("arn:aws:iam::aws:policy/IAMFullAccess"));
    // Both the look-up and the creation of the ordinary users' policy use this name. After a
    // change the look-up misses the old policy, and a second one is created beside it.
    c.attr("USER_IAM_POLICY_NAME", py::str("halvora-user-iam-policy"));
    c.method(Fn("__init__").arg("self").arg("region", "CloudRegion").arg("auth", "AWSCloudAuth"), ia::aws_init);
    c.method(Fn("_get_iam_client").arg("self").returns("BaseClient"), ia::get_iam_client);
    c.method(Fn("_get_sts_client").arg("self").returns("BaseClient"), ia::get_sts_client);
    c.method(Fn("_create_session").arg("self").returns("Session"), ia::create_session);
    c.method(op("get_group_policy_resource_arn", {{"group_name", "str"}, {"policy_name", "str"}}, "Any"),
             ia::get_group_policy_resource_arn);
    // Overrides the abstract operations one for one, which is what makes this class instantiable.
    for (const Operation& o : operations()) c.method(op(o.name, o.params, o.returns), o.aws);
    // The underscored steps are called by these Python names from create_instance_profile and
    // attach_policy_to_instance_profile, so a name changed here must change there as well.
    c.method(op("_create_role", {{"name", "str"}}, "None"), ia::create_role);
    c.method(op("_create_instance_profile", {{"name", "str"}}, "None"), ia::create_bare_instance_profile);
    c.method(op("_add_role_to_instance_profile", {{"role_name", "str"}, {"instance_profile_name", "str"}}, "None"),
             ia::add_role_to_instance_profile);
    c.method(op("_attach_role_policy", {{"role_name", "str"}, {"policy_arn", "str"}}, "None"), ia::attach_role_policy);
    // The two parsers are static: they are called through the instance, but their bodies find the
    // reply dictionary at a[0], where other methods have self.
    c.static_method(Fn("_get_user_from_aws_user_dict").arg("user_dict", "dict").returns("CloudUser"),
                    ia::user_from_aws_user_dict);
    c.static_method(Fn("_get_user_from_aws_sts_response_dict").arg("response_dict", "dict")
                        .returns("Optional[CloudUser]"),
                    ia::user_from_aws_sts_response_dict);
    c.build();
}

// Shared start of the user manager's entry points: self is a[0], region a[1] and auth a[2]. The
// bodies pass the latter two on by index, so further parameters must come after them, from a[3].
Fn entry(const char* name) { return Fn(name).arg("self").arg("region", "CloudRegion").arg("auth", "CloudAuth"); }

void bind_user_manager(py::module_& m) {
    ClassBuilder c(m, "UserManager");
    c.doc("The platform's users in a cloud account, and what belongs to the signed-in user there.");
    // The group and policy names also go into the ordinary users' IAM policy, which allows reads
    // on exactly these names. A policy already created in an account keeps the old names after a
    // change here.
    c.attr("HLV_USER_GROUP", py::str("halvora-user-group"));
    c.attr("HLV_ADMIN_GROUP", py::str("halvora-admin-group"));
    c.attr("HLV_GROUP_CONFIG_POLICY", py::str("halvora-org-config-policy"));
    // Used in two ways that must give the same name: the policy document fills the braces with
    // IAM's user-name variable, the user manager with the actual user name. The template therefore
    // needs exactly one plain "{}".
    c.attr("HLV_USER_INSTANCE_PROFILE_NAME_FORMAT", py::str("halvora-ec2-role-{}"));
    c.method(Fn("__init__").arg("self"), ia::user_manager_init);
    c.method(entry("_get_iam_manager").returns("IAMManager"), ia::get_iam_manager);
    // The body reads username from a[3], email from a[4] and is_hlv_admin from a[5], so this order
    // is fixed; leaving out the last one enrols an ordinary user.
    c.method(entry("create_hlv_user").arg("username", "str").arg("email", "str")
                 .arg("is_hlv_admin", py::bool_(false), "bool").returns("Tuple[Optional[CloudUser], OPResult]")
                 .doc("Creates the user in the user group (or the admin group) with the group's default policies."),
             ia::create_hlv_user);
    c.method(entry("create_user_auth").arg("user_name", "str").returns("Tuple[Optional[CloudAuth], OPResult]")
                 .doc("A new access key of the user, as credentials."),
             ia::create_user_auth);
    c.method(entry("who_am_i").returns("Tuple[Optional[CloudUser], OPResult]")
                 .doc("The identity the credentials belong to."),
             ia::manager_who_am_i);
    c.method(entry("get_user_org_config_resource_uri").returns("Optional[str]")
                 .doc("The storage address of the organisation configuration, through the caller's platform group."),
             ia::get_user_org_config_resource_uri);
    c.method(entry("get_my_instance_profile").returns("Optional[str]")
                 .doc("The caller's EC2 instance profile, created with the default policies when missing."),
             ia::get_my_instance_profile);
    c.build();
}

}  // namespace

PYBIND11_MODULE(iam_admin, m) {
    // Neighbours bound as module globals, the way a `from ... import` would.
    const std::pair<const char*, const char*> imports[] = {
        {"halvoracore.cloud_model", "CloudRegion"},     {"halvoracore.cloud_model", "CloudAuth"},
        {"halvoracore.cloud_model", "AWSCloudAuth"},    {"halvoracore.core_settings", "core_settings_glbl"},
        {"halvoracore.core_types", "OPResult"},         {"halvoracore.core_types", "OPResultErrorCode"},
        {"halvoracore.util", "ObjectMetaTextUtil"},     {"halvoracore.util", "CoreTextUtil"},
    };
    // Binding them as attributes of this module puts them where global() looks, next to CloudUser,
    // AWSIAMManager and UserManager from the binders below.
    for (const auto& [module, name] : imports) m.attr(name) = hlv::import_attr(module, name);

    bind_cloud_user(m);
    // The argument is evaluated first, so the abstract class exists before the AWS class derives
    // from it.
    bind_aws_iam_manager(m, bind_iam_manager(m));
    bind_user_manager(m);
}
