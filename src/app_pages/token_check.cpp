// The local checks of an app access token: RS256 signature with the app
// host's public key, then issuer, expiry, app id and the admin claim.
#include "app_pages/app_pages.hpp"
#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv::app_pages {

namespace {

// A refusal has the same three slots as a success, (expiry, None, is_admin), but with None for the
// expiry, the reason in the middle and no admin right.
py::tuple refused(const char* message) { return py::make_tuple(py::none(), message, false); }

}  // namespace

// Two kinds of failure leave here differently: a missing host setting goes through hlv::check,
// while a wrong or missing claim comes back as a refusal tuple. A bad signature is neither, since
// decode raises and the exception passes to the caller.
py::tuple validate_access_token(py::handle token) {
    py::object jwt = py::module_::import("jwt");
    py::object context = run_context();
    py::object key = context.attr("jwt_public_key");
    hlv::check(truthy(key), "JWT public key not found on env variable");
    py::list algorithms;
    // The algorithm is fixed here instead of being taken from the token's header, so a token that
    // names HS256 cannot have the public key used as its HMAC secret.
    algorithms.append("RS256");
    py::dict payload = jwt.attr("decode")(token, key, py::arg("algorithms") = algorithms);
    py::object logger = own("StHelper").attr("logger");
    if (!payload.contains("iss")) {
        logger.attr("critical")("SECURITY ISSUE! JWT token does not have iss");
        return refused("API access JWT token does not have issuer (iss)");
    }
    if (!py::str(payload["iss"]).equal(py::str(context.attr("jwt_issuer")))) {
        logger.attr("critical")("SECURITY ISSUE! JWT token has wrong iss");
        return refused("API access JWT token has wrong issuer (iss)");
    }
    if (!payload.contains("exp")) return refused("API access JWT token does not have expiry date (exp)");
    py::object datetime = py::module_::import("datetime").attr("datetime");
    // Both this and now() are naive local times; comparing a naive with an aware datetime would
    // raise TypeError.
    py::object expiry = datetime.attr("fromtimestamp")(py::int_(payload["exp"]));
    if (py::bool_(expiry < datetime.attr("now")())) return refused("Token is expired. Please validate system clock is accurate.");
    if (!payload.contains("app_id")) return refused("Access token does not have app_id in it");
    // The claim may be a number or numeric text: "42" and 42 both become 42 before the comparison.
    py::object app_id = py::int_(payload["app_id"]);
    py::object own_id = context.attr("apphost_app_id");
    hlv::check(!own_id.is_none(), "App key not found in env");
    if (!app_id.equal(own_id)) return refused("Access token gives permission to another app");
    // The claim is compared as lower-case text, so JSON true (Python "True") and "TRUE" grant
    // admin, while 1 becomes "1" and does not.
    bool is_admin = payload.contains("admin") && py::str(payload["admin"]).attr("lower")().equal(py::str("true"));
    return py::make_tuple(expiry, py::none(), is_admin);
}

}  // namespace hlv::app_pages
