// The sign-on of a hosted app's user: the console's refresh-token cookie is
// exchanged at the console the browser came from for an access token of this
// one app, which is checked locally and kept in the browser session's state.
// No log line or message holds any part of a token or cookie.
#include "app_pages/app_pages.hpp"
#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv::app_pages {

namespace {

// Signs in the user of a hosted app and remembers the result in the session state under
// hlv_session. An unexpired record leads straight to the admin check; otherwise the cookie lookup,
// origin check, token exchange and token validation run in that order, and the record is stored
// only when validation reports no error. A browser without the cookie is sent to the login page
// with the app's path to come back to. The helpers that redirect or show a final error never
// return, so the steps after them can rely on what was tested.
constexpr const char* kNoOrigin = "Could not locate web socket origin. Please re-install the app.";

py::object logger() { return own("StHelper").attr("logger"); }

py::object now() { return py::module_::import("datetime").attr("datetime").attr("now")(); }

// The value of the first header whose lower-cased name is `name`; with
// `non_empty`, empty values do not end the search.
py::object header(py::handle headers, const char* name, bool non_empty) {
    // For an empty "Origin" followed by a filled "origin", non_empty gives the second value;
    // without it the first match decides, even when empty.
    for (py::handle key : headers) {
        if (py::str(key).attr("lower")().cast<std::string>() != name) continue;
        py::object value = headers[key];
        if (!non_empty || truthy(value)) return value;
    }
    return py::none();
}

py::object refresh_token(py::handle cookies) {
    for (py::handle name : cookies) {
        // The match is on the start of the stripped name, so " refresh_token_a" counts too. The
        // first match in iteration order wins, and the lookup uses the name as it came, spaces
        // included.
        if (py::bool_(py::str(name).attr("strip")().attr("startswith")("refresh_token"))) return cookies[name];
    }
    return py::none();
}

// The browser's origin must be an http(s) address of a console this process
// knows (where it knows any): the refresh token goes nowhere else.
void check_origin(py::handle origin) {
    if (origin.is_none() || !truthy(origin)) hlv::raise(PyExc_SystemError, kNoOrigin);
    py::object parts = py::module_::import("urllib.parse").attr("urlsplit")(origin);
    py::object scheme = parts.attr("scheme"), host = parts.attr("hostname");
    // An origin has no path, so even a trailing slash, which parses as the path "/", is refused.
    bool ok = (py::str(scheme).cast<std::string>() == "http" || py::str(scheme).cast<std::string>() == "https") &&
              truthy(host) && py::str(parts.attr("path")).cast<std::string>().empty();
    try {
        // The port is parsed only when it is read; one that is not a number or is above 65535
        // raises ValueError here, which counts as a bad origin.
        parts.attr("port");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        ok = false;
    }
    if (!ok) hlv::raise(PyExc_SystemError, kNoOrigin);
    py::list known = run_context().attr("k8s_host_list");
    if (py::len(known) == 0) return;
    py::object netloc = parts.attr("netloc").attr("lower")();
    for (py::handle entry : known) {
        py::object listed = py::str(entry).attr("lower")();
        // An entry may be a bare host or a host with its port. An origin on node1 at port 8443
        // matches the entries "node1" and "node1:8443" but not "node1:9000".
        if (listed.equal(host.attr("lower")()) || listed.equal(netloc)) return;
    }
    hlv::raise(PyExc_SystemError, kNoOrigin);
}

// A still valid record ends the sign-on; returns whether it did, with its flag.
bool valid_session(py::handle state, bool& is_admin) {
    if (!py::bool_(state.attr("__contains__")("hlv_session"))) {
        logger().attr("debug")("No session token found.");
        return false;
    }
    py::object record = state.attr("hlv_session");
    py::object expiry = record.attr("expiry_date");
    // The moment of expiry itself still counts as valid. now() has no time zone, so expiry_date
    // must have none either, because Python raises a TypeError when ordering the two kinds.
    if (py::bool_(expiry >= now())) {
        is_admin = truthy(record.attr("is_admin"));
        logger().attr("debug")(py::str("Session token is present: .. valid until {}. User is {}.")
                                   .format(expiry, is_admin ? "admin" : "not admin"));
        return true;
    }
    // The expired record stays in the state until a successful sign-on overwrites it.
    logger().attr("debug")(py::str("Session token .. expired on {}. Will refresh.").format(expiry));
    return false;
}

py::object exchange(py::handle origin, py::handle token) {
    // Building the region hands it the refresh token along with the origin, so check_origin must
    // have passed before this is called.
    py::object region = hlv::import_attr("halvoracore.region_hub", "Region")(py::arg("url") = origin,
                                                                             py::arg("refresh_token") = token);
    return region.attr("get_app_api_session_token")(py::arg("app_id") = run_context().attr("apphost_app_id"));
}

}  // namespace

void authenticate(py::handle must_be_admin) {
    py::object st = streamlit();
    logger().attr("debug")("Starting user authentication.");
    py::object state = st.attr("session_state");
    bool is_admin = false;
    if (!valid_session(state, is_admin)) {
        py::object headers = st.attr("context").attr("headers");
        py::object origin = header(headers, "origin", true);
        py::object token = refresh_token(st.attr("context").attr("cookies"));
        if (token.is_none()) {
            // The headers are needed to work out the path for the login page's `next` parameter.
            // The redirect does not return, so a None token never reaches the exchange.
            hlv::check(truthy(headers), "App headers not present");
            instant_navigate_to(py::str("{}?next={}").format(hlv::import_attr("halvoracore.core_types", "CoreDef")
                                                                 .attr("CONSOLE_LOGIN_URL"),
                                                             own("StHelper").attr("_get_app_path")(headers)));
        }
        logger().attr("debug")("Refresh token present: ..");
        // This has to stay ahead of the exchange, which uses the origin as the address for the
        // refresh token.
        check_origin(origin);
        py::object access_token = exchange(origin, token);
        if (!truthy(access_token)) {
            error_and_stop(py::str("You do not have permission to use this application. Please contact your admin to "
                                   "request."),
                           py::none());
        }
        logger().attr("debug")("Received access token: ...");
        py::tuple checked = own("StHelper").attr("_validate_access_token")(access_token);
        // Slot 1 holds the error, and anything truthy there ends the sign-on before a record is
        // made.
        if (truthy(checked[1])) {
            logger().attr("warning")(checked[1]);
            hlv::raise(PyExc_ConnectionError,
                       "Could not get security access token for the app: " + py::str(checked[1]).cast<std::string>());
        }
        is_admin = truthy(checked[2]);
        // Later runs of the script in the same browser session find this record and skip the
        // exchange until it expires.
        state.attr("hlv_session") = own("HlvStSession")(access_token, checked[0], checked[2]);
    }
    // This stands outside the block above so that a remembered user is also checked when a page
    // asks for an admin.
    if (truthy(must_be_admin) && !is_admin) {
        error_and_stop(py::str("You must have administrative permissions to view this page."), py::none());
    }
}

py::object app_path(py::handle headers) {
    hlv::check(!headers.is_none(), "Must provide app headers");
    // An empty header is treated like a missing one and leads to the path built below.
    py::object path = header(headers, "x-hlv-path", false);
    if (!path.is_none() && truthy(path)) {
        logger().attr("debug")(py::str("x-hlv-path: {} found in header").format(path));
        return path;
    }
    py::object context = run_context();
    py::object prefix = context.attr("apphost_app_prefix");
    hlv::check(truthy(prefix), "x-hlv-path not found in header and apphost_app_prefix is not defined");
    py::object name = context.attr("apphost_app_name");
    hlv::check(truthy(name), "x-hlv-path not found in header and apphost_app_name is not defined");
    py::object version = context.attr("apphost_app_version");
    hlv::check(truthy(version), "x-hlv-path not found in header and apphost_app_version is not defined");
    // Prefix "p", name "sales" and version 3 give "/p/sales/v3/". The checks above keep a None or
    // empty part out of the path.
    py::object built = py::str("/{}/{}/v{}/").format(prefix, name, version);
    logger().attr("warning")(py::str("x-hlv-path not found in header, will use: {}").format(built));
    return built;
}

void instant_navigate_to(py::handle url) {
    py::object st = streamlit();
    // The address is placed inside a quoted attribute; a double quote in it becomes &quot; and
    // cannot close that attribute.
    py::object escaped = py::module_::import("html").attr("escape")(url, py::arg("quote") = true);
    // Without unsafe_allow_html Streamlit would show the tag as text. The leading 0 in the content
    // makes the browser move on without delay.
    st.attr("write")(py::str("<meta http-equiv=\"refresh\" content=\"0; url='{}'\">").format(escaped),
                     py::arg("unsafe_allow_html") = true);
    st.attr("write")("Forwarding to login page..");
    // stop() normally leaves by raising, so the line after it is reached only if it returned; that
    // raise keeps the [[noreturn]] promise.
    st.attr("stop")();
    hlv::raise(PyExc_SystemError, "App has failed to stop, and circuit breaker activated.");
}

void error_and_stop(py::handle error, py::handle error_details) {
    py::object st = streamlit();
    st.attr("error")(error);
    if (!error_details.is_none() && truthy(error_details)) {
        py::object expander = st.attr("expander")("Error Details");
        // The paired calls do the work of a Python `with` block, so the details are drawn inside
        // the expander.
        expander.attr("__enter__")();
        st.attr("error")(error_details);
        expander.attr("__exit__")(py::none(), py::none(), py::none());
    }
    st.attr("stop")();
    hlv::raise(PyExc_SystemError, "App has failed to stop, and circuit breaker activated.");
}

}  // namespace hlv::app_pages
