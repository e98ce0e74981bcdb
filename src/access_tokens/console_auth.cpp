// The console's token endpoints: "auth/" (login) and "auth/refresh/".
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "common/secret_text.hpp"
#include "access_tokens/token_manager.hpp"

namespace hlv::access_tokens {

namespace {

constexpr int request_timeout_sec = 5;

// One form-encoded POST with the proxies and TLS verification of the local
// settings, read just before the request; fields without a value are left out.
// A redirect is not followed: it would carry the password or the refresh
// token to wherever the answer points.
py::object post_form(py::handle url, std::initializer_list<std::pair<const char*, py::object>> fields) {
    py::dict form;
    for (const auto& [name, value] : fields)
        if (!value.is_none()) form[name] = value;
    py::object settings = import_attr("halvoracore.core_settings", "core_settings_glbl");
    py::tuple proxy_settings = settings.attr("get_requests_proxy_settings")();
    return py::module_::import("requests")
        .attr("post")(url, py::arg("data") = form, py::arg("proxies") = proxy_settings[0],
                      py::arg("verify") = proxy_settings[1], py::arg("timeout") = request_timeout_sec,
                      py::arg("allow_redirects") = false);
}

int status_of(py::handle response) { return response.attr("status_code").cast<int>(); }

// Only a direct answer below 300 carries a token; a redirect is refused.
bool succeeded(py::handle response) { return status_of(response) < 300; }

py::str redirect_text(py::handle response) {
    py::object location = response.attr("headers").attr("get")("Location", "");
    return py::str("The console answered {} with a redirect to '{}', which a token request does not follow")
        .format(response.attr("status_code"), location);
}

// The console's answer as the error log shows it, with the secrets the request
// carried masked in every form its page may echo them in.
py::str answer_text(py::handle response, py::handle secrets) {
    if (status_of(response) < 400) return mask_secrets(redirect_text(response), secrets);
    return mask_secrets(response.attr("text"), secrets);
}

// The same for a refused login: the parsed JSON as the interpreter shows it,
// or the raw text.
py::str refusal_details(py::handle response, py::handle secrets) {
    if (status_of(response) < 400) return answer_text(response, secrets);
    py::object text = response.attr("text");
    try {
        text = py::str(json_loads(text));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
    }
    return mask_secrets(text, secrets);
}

}  // namespace

void raise_unauthorized(const py::object& message) {
    PyErr_SetObject(import_attr("halvoracore.util", "UnauthorizedError").ptr(), message.ptr());
    throw py::error_already_set();
}

py::object api_url(py::handle self, py::handle api_name) {
    py::object host_url = self.attr("host_url");
    check(truthy(host_url), "Host URL for token manager cannot be empty");
    return host_url + py::str("/console/api/") + api_name;
}

bool refresh_with_refresh_token(py::handle self) {
    py::object url = self.attr("_get_api_url")("auth/refresh/");
    py::object refresh_token = self.attr("refresh_token");
    check(truthy(refresh_token), "No refresh token provided");
    py::object logger = self.attr("logger");
    logger.attr("debug")("Will get a new access token using refresh token ..");
    py::object response = post_form(url, {{"refresh", refresh_token}});
    if (!succeeded(response)) {
        logger.attr("error")(py::str("Unable to get access token with refresh token. \nurl: ") + url +
                             py::str("\n details: ") + answer_text(response, py::make_tuple(refresh_token)));
        return false;
    }
    py::object body = response.attr("json")();
    check(body.contains("access"), "No access token found in API response body");
    self.attr("_access_token") = body[py::str("access")];
    check(truthy(self.attr("_access_token")), "Empty access token");
    logger.attr("debug")("Received access token: ..");
    self.attr("_update_access_token_cache")();
    return true;
}

py::object login_with_credentials(py::handle self) {
    py::object password = self.attr("password");
    const bool with_password = truthy(password);
    py::object url, response, secrets;
    if (with_password) {
        secrets = py::make_tuple(password);
        url = self.attr("_get_api_url")("auth/");
        response = post_form(url, {{"email", self.attr("email")}, {"password", password}});
    } else {
        url = self.attr("_get_api_url")("auth/refresh/");
        py::object refresh_token = self.attr("refresh_token");
        check(truthy(refresh_token), "If no password is provided, refresh token must be");
        secrets = py::make_tuple(refresh_token);
        response = post_form(url, {{"refresh", refresh_token}});
    }
    if (!succeeded(response))
        raise_unauthorized(py::str("Unable to get access token for ") + py::str(self.attr("email")) +
                           py::str(". \nDetails: ") + refusal_details(response, secrets));
    py::object body = response.attr("json")();
    py::object refresh_token = with_password ? py::object(body[py::str("refresh")]) : self.attr("refresh_token");
    self.attr("_access_token") = body[py::str("access")];
    py::object access_token = self.attr("_access_token");
    if (truthy(access_token)) self.attr("_update_access_token_cache")();
    else check(false, "Could not get access token");
    py::object username = body.contains("username") ? py::object(body[py::str("username")]) : py::none();
    return import_attr("halvoracore.console_records", "K8sAuthToken")(
        py::arg("refresh_token") = refresh_token, py::arg("access_token") = access_token,
        py::arg("username") = username);
}

}  // namespace hlv::access_tokens
