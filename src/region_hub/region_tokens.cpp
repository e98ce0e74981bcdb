// Console tokens of a region: API session and upload tokens of a model or
// an app, and the region login's own access and refresh tokens.
#include "region_hub/region.hpp"

namespace hlv::region_hub {

namespace {

using namespace pybind11::literals;

// (scheme, host, port) of an address, with the scheme's default port.
py::object origin(py::handle url) {
    // Reduces an address to the parts that decide where a request goes, so path and query play no
    // role in the comparison. The host comes back from urlsplit in lower case.
    py::object parts = import_attr("urllib.parse", "urlsplit")(url);
    py::object scheme = parts.attr("scheme").attr("lower")();
    py::object host = parts.attr("hostname");
    py::object port = parts.attr("port");
    // Fills in the port so that both spellings of one address compare equal: https without a port
    // and https with :443 both give 443. A scheme other than https gets 80.
    if (port.is_none()) port = scheme.equal(py::str("https")) ? py::int_(443) : py::int_(80);
    return py::make_tuple(scheme, host.is_none() ? py::object(py::str("")) : host, port);
}

// The model metadata request carries the region's refresh token as its bearer:
// it may only go to the region's own console host, or its in-cluster address.
void check_token_destination(py::handle self, py::handle api_url) {
    // Scheme, host and port must all agree, so plain http to the same host is refused when the
    // region uses https.
    py::object wanted = origin(api_url);
    if (wanted.equal(origin(self.attr("url")))) return;
    py::object context = package_attr("run_context", "run_context_glbl");
    // The in-cluster address counts only while running in the local cluster, and it may be unset
    // even then.
    if (truthy(context.attr("is_local_k8s"))) {
        py::object internal = context.attr("internal_k8s_url");
        if (!internal.is_none() && wanted.equal(origin(internal))) return;
    }
    raise(PyExc_ValueError, "The model API address " + text(api_url) +
                                " is not on this region's host; its refresh token is not sent there.");
}

// Works in two requests: the model's own metadata yields the model id, then the console client
// exchanges that id for a session token.
py::object model_session_token(Args& a) {
    py::object self = a[0], api_url = a[1];
    py::object host = package_attr("model_hosting", "ModelHostClient")();
    py::object refresh_token = self.attr("refresh_token");
    check(truthy(refresh_token), "Could not get refresh token");
    // Must stay ahead of get_model_config, which is handed both the refresh token and the caller's
    // address.
    check_token_destination(self, api_url);
    py::tuple config = host.attr("get_model_config")("host_url"_a = self.attr("url"), "token"_a = refresh_token,
                                                     "model_api_url"_a = api_url);
    py::object meta = config[0];
    if (!truthy(meta) || !truthy(meta.attr("model_id")))
        raise(PyExc_ValueError, "Could not locate model id to get api access token. Please retry, or explicitly "
                                "provide an API access token");
    py::tuple token = self.attr("_console_client").attr("get_model_token")("model_id"_a = meta.attr("model_id"),
                                                                           "upload"_a = a[2]);
    // A failed token request is logged and not raised, unlike in app_session_token; the caller
    // receives the first element as the client returned it, and the declared return type allows
    // None.
    if (!truthy(token[1].attr("success")))
        self.attr("logger").attr("error")("Could not get model api session token.\n" + msgs(token[1]));
    return token[0];
}

// Asks the app itself for its id, without passing a token. A failed request raises ConnectionError
// with the messages of the result.
py::object app_id_from_meta(py::handle api_url) {
    py::tuple config = package_attr("app_hosting", "AppHostClient")().attr("get_app_config")("api_url"_a = api_url);
    py::object meta = config[1], result = config[2];
    if (!truthy(result.attr("success")))
        raise(PyExc_ConnectionError, "Could not locate app meta information: " + msgs(result));
    check(!meta.is_none(), "app meta is none");
    check(!meta.is_none() && meta.contains("app_id"), "Could not get app_id part of app meta");
    // Converts to a Python int, so an id delivered as the text "42" becomes 42.
    return py::int_(py::object(meta["app_id"]));
}

// A given app_id wins and saves the metadata request; api_url is used just to find a missing id.
// An empty api_url without an app_id passes the first check, skips the lookup and fails at "Could
// not locate app_id".
py::object app_session_token(Args& a) {
    py::object self = a[0], api_url = a[1], app_id = a[2];
    check(!api_url.is_none() || !app_id.is_none(), "One of app_id or api_url must be provided");
    if (py::isinstance<py::str>(api_url) && truthy(api_url) && app_id.is_none()) app_id = app_id_from_meta(api_url);
    check(!app_id.is_none(), "Could not locate app_id");
    py::tuple token = self.attr("_console_client").attr("get_app_token")("app_id"_a = app_id, "upload"_a = a[3]);
    if (!truthy(token[1].attr("success"))) {
        self.attr("logger").attr("error")(msgs(token[1]));
        raise(PyExc_ConnectionError, "Could not get token: " + msgs(token[1]));
    }
    return token[0];
}

py::object token_manager(py::handle self) { return self.attr("_console_client").attr("k8s_token_manager"); }

}  // namespace

// Arguments reach the handlers in the order they are declared here, after the region itself at
// a[0]. Moving for_upload, for example, would change the index that app_session_token reads as
// a[3].
void add_tokens(ClassBuilder& c) {
    c.method(method("get_model_api_session_token").arg("api_url", "str").arg("for_upload", py::bool_(false))
                 .returns("str | None"),
             model_session_token);
    c.method(method("get_app_api_session_token")
                 .arg("api_url", py::none(), "str | None")
                 .arg("app_id", py::none(), "int | None")
                 .arg("for_upload", py::bool_(false))
                 .returns("str | None"),
             app_session_token);
    c.method(method("get_access_token").returns("str"),
             [](Args& a) { return token_manager(a[0]).attr("get_access_token")(); });
    c.method(method("get_refresh_and_access_token").returns("tuple[str, str]"), [](Args& a) -> py::object {
        // Both tokens are taken from a single login result, so they belong together; the refresh
        // token comes first in the tuple.
        py::object login = token_manager(a[0]).attr("login_with_credentials")();
        return py::make_tuple(login.attr("refresh_token"), login.attr("access_token"));
    });
}

}  // namespace hlv::region_hub
