/*
 * Offers the platform's user operations on top of an identity manager, which is built afresh for
 * each call from the region and credentials given. Enrolment brings group, policies, user and
 * membership into place, and the profile call does the same for the caller's EC2 role. Creation
 * calls turn Python errors from their work into (None, result) pairs, while the configuration and
 * profile look-ups raise or return None.
 */
#include "iam_admin/user_manager.hpp"

#include "common/errors.hpp"
#include "iam_admin/iam_calls.hpp"

namespace hlv::iam_admin {

namespace {

constexpr const char* kCreationFailed = "An error occurred. Please check your credentials and try again";

py::object manager_for(Args& a) { return a[0].attr("_get_iam_manager")(a[1], a[2]); }

py::dict success_kwargs() {
    py::dict kwargs;
    kwargs["success"] = true;
    return kwargs;
}

// (None, error result) of a failed creation; the result carries the exception.
py::tuple creation_failed(py::handle self, py::error_already_set& e) {
    hlv::HandledException scope(e);
    log_with_trace(self, "error", kCreationFailed);
    py::dict kwargs;
    kwargs["msg"] = kCreationFailed;
    kwargs["exc_info"] = true;
    return py::make_tuple(py::none(), op_result(kwargs));
}

// Makes sure the group exists with its policies and holds the user; the user's record.
py::object enroll_user(py::handle self, py::handle iam_manager, Args& a) {
    py::handle username = a[3];
    py::object group = self.attr("HLV_USER_GROUP");
    py::object policies = iam_manager.attr("get_default_user_policies")();
    // The administrator flag swaps group and policies together, so one group never gets the
    // other's list.
    if (py::bool_(a[5])) {
        group = self.attr("HLV_ADMIN_GROUP");
        policies = iam_manager.attr("get_default_admin_policies")();
    }
    log(self, "debug", "Checking group: " + text(group) + " if exists");
    if (!py::bool_(iam_manager.attr("has_group")(group))) {
        log(self, "debug", "group: " + text(group) + " will be created");
        iam_manager.attr("create_group")(group);
    }
    // Attached on every enrolment, also to a group that already existed, so a policy missing from
    // it is restored.
    for (py::handle policy : policies) iam_manager.attr("attach_group_policy")(group, policy);
    py::object user = iam_manager.attr("get_user")(username);
    // An existing user is reused, so a creation that failed halfway can be repeated; the e-mail
    // tag is set just for a new user.
    if (user.is_none()) {
        log(self, "debug", "Creating user : " + text(username));
        user = iam_manager.attr("create_user")(username, a[4]);
    }
    // Comes last because both the group and the user must exist by now.
    iam_manager.attr("add_user_to_group")(username, group);
    return user;
}

py::object ensure_instance_profile(py::handle self, Args& a) {
    py::object iam_manager = manager_for(a);
    auto [user, result] = unpack_pair(iam_manager.attr("who_am_i")());
    if (!py::bool_(result.attr("success"))) {
        log(self, "warning", "Unable to get user. message : " + text(result.attr("msg")));
        return py::none();
    }
    // who_am_i can succeed without a user, as for a root ARN with no slash, and the name below
    // needs one.
    hlv::check(!user.is_none(), "");
    // For alice, "halvora-ec2-role-{}" becomes "halvora-ec2-role-alice", the one name her IAM
    // policy lets her create.
    py::object name = py::str(self.attr("HLV_USER_INSTANCE_PROFILE_NAME_FORMAT"))
                          .attr("replace")("{}", py::str(user.attr("username")));
    py::object policies = iam_manager.attr("get_default_user_instance_profile_policies")();
    if (py::bool_(iam_manager.attr("instance_profile_exists")(name))) {
        // Attaching a policy the role already has changes nothing, so repeating this on each call
        // is harmless and adds defaults that were missing.
        iam_manager.attr("attach_policy_to_instance_profile")(name, policies);
    } else {
        iam_manager.attr("create_instance_profile")(name, policies);
    }
    return name;
}

}  // namespace

py::object user_manager_init(Args& a) {
    a[0].attr("logger") = py::module_::import("logging").attr("getLogger")("UserManager");
    return py::none();
}

py::object get_iam_manager(Args& a) {
    py::object cloud = a[1].attr("cloud");
    if (!cloud.equal(py::str("AWS"))) {
        hlv::raise(PyExc_NotImplementedError, "Halvora AI Region " + text(cloud) + " is not supported");
    }
    // `assert isinstance(auth, AWSCloudAuth), type(auth)`: the class itself is the argument.
    if (hlv::assertions_enabled() && !py::isinstance(a[2], global("AWSCloudAuth"))) {
        // Setting the error by hand gives AssertionError the class as its argument, as the Python
        // statement would, instead of a text.
        PyErr_SetObject(PyExc_AssertionError, py::make_tuple(py::type::of(a[2])).ptr());
        throw py::error_already_set();
    }
    return global("AWSIAMManager")(a[1], a[2]);
}

py::object create_hlv_user(Args& a) {
    py::handle self = a[0];
    // Built outside the try block, so an unsupported cloud or a wrong credentials type is raised
    // to the caller. create_user_auth builds its manager inside the block and returns such errors
    // as a failed result.
    py::object iam_manager = manager_for(a);
    log(self, "info", "Creating new user started");
    try {
        py::object user = enroll_user(self, iam_manager, a);
        log(self, "info", "Creating new user finished");
        return py::make_tuple(user, op_result(success_kwargs()));
    } catch (py::error_already_set& e) {
        return creation_failed(self, e);
    }
}

py::object create_user_auth(Args& a) {
    try {
        py::object credentials = manager_for(a).attr("create_auth")(a[3]);
        return py::make_tuple(credentials, op_result(success_kwargs()));
    } catch (py::error_already_set& e) {
        return creation_failed(a[0], e);
    }
}

py::object manager_who_am_i(Args& a) { return manager_for(a).attr("who_am_i")(); }

py::object get_user_org_config_resource_uri(Args& a) {
    py::handle self = a[0];
    log(self, "debug", "Getting user org config resource address ");
    py::object iam_manager = manager_for(a);
    auto [user, result] = unpack_pair(iam_manager.attr("who_am_i")());
    if (!py::bool_(result.attr("success"))) {
        hlv::raise(PyExc_OSError, "Unable to get user org config.\n" + text(result.attr("msg")));
    }
    // With no user the empty list leads to the "not included" branch, which logs a warning and
    // returns None.
    py::object groups = user.is_none() ? py::object(py::list()) : iam_manager.attr("get_groups_for_user")(user.attr("username"));
    py::object user_group = self.attr("HLV_USER_GROUP"), admin_group = self.attr("HLV_ADMIN_GROUP");
    if (!groups.contains(user_group) && !groups.contains(admin_group)) {
        const std::string name = user.is_none() ? "" : text(user.attr("username"));
        log(self, "warning", "User: " + name + " is not included in group : " + text(user_group) + " or " +
                                 text(admin_group) + ". No Organization config to use");
        return py::none();
    }
    // The configuration policy sits on the user group, also for administrators.
    return iam_manager.attr("get_group_policy_resource_uri")(user_group, self.attr("HLV_GROUP_CONFIG_POLICY"));
}

py::object get_my_instance_profile(Args& a) {
    py::handle self = a[0];
    log(self, "debug", "Getting user instance profile name");
    try {
        return ensure_instance_profile(self, a);
    } catch (py::error_already_set& e) {
        // KeyboardInterrupt and SystemExit do not derive from Exception and pass through
        // unchanged.
        if (!e.matches(PyExc_Exception)) throw;
        // Leaves a SystemError pending in Python with the first error as its cause; the throw
        // below picks it up and carries it out through C++.
        py::raise_from(e, PyExc_SystemError, "Could not get instance profile name");
        throw py::error_already_set();
    }
}

}  // namespace hlv::iam_admin
