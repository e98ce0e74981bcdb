/*
 * Asks STS whom the manager's credentials belong to and answers with a (user, result) pair. A
 * successful reply goes through the class's own parser, which takes the user name from the tail of
 * the ARN. A Python error is sorted by its botocore class into a single sign-on, access-denied or
 * general failure, logged with its traceback and returned as (None, result).
 */
#include "iam_admin/aws_identity.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "iam_admin/iam_calls.hpp"

namespace hlv::iam_admin {

namespace {

constexpr const char* kSsoMessage = "UnauthorizedSSOTokenError occurred.";
constexpr const char* kClientMessage = "Provided security credentials did not work";
constexpr const char* kOtherMessage = "An error occurred. Please check your credentials and try again";

// AWS's own message from the error's parsed reply, when it has one with a code
// (and, where `code` is given, that code); else `fallback`.
py::object aws_message(py::handle error, const char* fallback, const char* code = nullptr) {
    py::str fixed(fallback);
    if (!hlv::has_attr(error, "response")) return fixed;
    py::object response = error.attr("response");
    if (!py::isinstance<py::dict>(response) || !response.contains("Error")) return fixed;
    py::object detail = response["Error"];
    if (!py::isinstance<py::dict>(detail) || !detail.contains("Code")) return fixed;
    // A ClientError coded "ExpiredToken" does not match "AccessDenied", so it yields the fixed
    // text.
    if (code && !py::object(detail["Code"]).equal(py::str(code))) return fixed;
    return detail.attr("get")("Message", fixed);
}

py::tuple failed(py::object msg, const char* error_code) {
    py::dict kwargs;
    kwargs["error"] = true;
    kwargs["msg"] = std::move(msg);
    // error_code is the name of an OPResultErrorCode member, such as "SSO_ERROR", resolved when
    // the failure is reported.
    kwargs["error_code"] = global("OPResultErrorCode").attr(error_code);
    return py::make_tuple(py::none(), op_result(kwargs));
}

// The log always holds the fixed text; the result may carry AWS's own.
py::tuple identity_failure(py::handle self, py::error_already_set& e) {
    py::module_ botocore = py::module_::import("botocore.exceptions");
    if (e.matches(botocore.attr("SSOTokenLoadError")) || e.matches(botocore.attr("UnauthorizedSSOTokenError"))) {
        log_with_trace(self, "error", kSsoMessage);
        return failed(aws_message(e.value(), kSsoMessage), "SSO_ERROR");
    }
    if (e.matches(botocore.attr("ClientError"))) {
        log_with_trace(self, "error", kClientMessage);
        return failed(aws_message(e.value(), kClientMessage, "AccessDenied"), "ACCESS_DENIED");
    }
    log_with_trace(self, "error", kOtherMessage);
    py::dict kwargs;
    kwargs["msg"] = kOtherMessage;
    kwargs["exc_info"] = true;
    return py::make_tuple(py::none(), op_result(kwargs));
}

}  // namespace

py::object who_am_i(Args& a) {
    try {
        py::object response = a[0].attr("sts_client").attr("get_caller_identity")();
        py::object user = a[0].attr("_get_user_from_aws_sts_response_dict")(response);
        py::dict kwargs;
        kwargs["success"] = true;
        return py::make_tuple(user, op_result(kwargs));
    } catch (py::error_already_set& e) {
        // The logger's exc_info=True reads the exception Python is currently handling, so this
        // scope must be open before identity_failure logs.
        hlv::HandledException scope(e);
        return identity_failure(a[0], e);
    }
}

py::object user_from_aws_sts_response_dict(Args& a) {
    py::str account_id(a[0]["Account"]);
    py::str arn(a[0]["Arn"]);
    py::object slash = global("CoreTextUtil").attr("get_last_index_of")(arn, "/");
    // For "arn:aws:iam::111122223333:user/alice" the slice below yields "alice". The root user's
    // ARN ends in ":root" and has no slash, so the answer is None while who_am_i still reports
    // success; callers must expect that pair.
    if (slash.is_none()) return py::none();
    py::object after = slash + py::int_(1);
    py::object username = arn[py::reinterpret_steal<py::object>(PySlice_New(after.ptr(), nullptr, nullptr))];
    return global("CloudUser")(username, account_id);
}

}  // namespace hlv::iam_admin
