/*
 * Finds an access token for a manager, trying the cheapest source first: the shared cache or the
 * token already held, then the refresh token, then a login with e-mail and password. The steps
 * hand the token on through the `_access_token` attribute, and an UnauthorizedError is raised when
 * it is still empty at the end.
 */
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "access_tokens/token_manager.hpp"

namespace hlv::access_tokens {

namespace {

constexpr const char* no_token_message =
    "There is no valid access token, refresh token, or username & password. Please restart the app to enter "
    "your credentials again. If you are using the SDK, please logout, and re-login to get a fresh access token.";

bool holds_token(py::handle self) { return truthy(self.attr("_access_token")); }

// A new login; its refresh token replaces ours after the login has cached
// its access token under the key we had before.
void log_in_again(py::handle self) {
    py::object result = self.attr("login_with_credentials")();
    self.attr("refresh_token") = result.attr("refresh_token");
    py::object access_token = result.attr("access_token");
    if (truthy(access_token)) self.attr("_access_token") = access_token;
    else self.attr("_get_new_access_token_with_refresh_token")();
}

}  // namespace

void init(py::handle self, py::object host_url, py::object refresh_token, py::object email, py::object password,
          py::object access_token) {
    if (truthy(host_url.attr("endswith")("/"))) host_url = host_url[py::slice(0, -1, 1)];
    self.attr("host_url") = host_url;
    self.attr("refresh_token") = refresh_token;
    self.attr("email") = email;
    self.attr("password") = password;
    self.attr("_access_token") = access_token;
    if (truthy(access_token)) self.attr("_update_access_token_cache")();
}

py::object get_access_token(py::handle self, py::handle margin) {
    adopt_cached_token(self);
    py::object token = self.attr("_access_token");
    if (truthy(token) && truthy(self.attr("_token_is_valid")(token, margin))) return token;
    // Cleared so that `holds_token` below tells whether a later step succeeded; a refused refresh
    // returns false without storing anything, and the rejected token would otherwise be handed
    // out.
    self.attr("_access_token") = py::none();
    if (truthy(self.attr("refresh_token"))) self.attr("_get_new_access_token_with_refresh_token")();
    if (!holds_token(self) && truthy(self.attr("email")) && truthy(self.attr("password"))) log_in_again(self);
    if (!holds_token(self)) raise_unauthorized(py::str(no_token_message));
    return self.attr("_access_token");
}

}  // namespace hlv::access_tokens
