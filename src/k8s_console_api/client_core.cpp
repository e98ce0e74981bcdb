/*
 * Carries each console operation from a Python call to a (value, result) pair. An operation builds
 * its URL, hands a `Call` to `call_pair`, `call_result` or `call_list`, and these go through
 * `send`, which adds the proxy, TLS and bearer settings. The answer is judged by `is_ok` and then
 * becomes either a converted value with a success result or a failure built by the response
 * converter. `init` must have run first, because the region, the token manager and the converter
 * it stores on the instance are what the other functions read. Errors from transport or conversion
 * are not turned into results here but propagate.
 */
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "k8s_console_api/client.hpp"

namespace hlv::k8s_console_api {

py::object logger(py::handle self) { return self.attr("logger"); }

// Fetched by name from the converter object that `init` stores, so a misspelt operation shows up
// at run time as an attribute error.
py::object converter(py::handle self, const char* operation) {
    return self.attr("response_converter").attr(operation);
}

py::object success() {
    py::dict kw;
    kw["success"] = py::bool_(true);
    return import_attr("halvoracore.core_types", "OPResult")(**kw);
}

// A redirect left unfollowed (see `send`) is no answer to the request.
bool is_ok(py::handle response) {
    // Requests counts any status below 400 as ok, a 302 included, so the redirect flag has to be
    // tested as well. The default lets an answer object without that flag pass as no redirect.
    return response.attr("ok").cast<bool>() && !py::getattr(response, "is_redirect", py::bool_(false)).cast<bool>();
}

py::object failure(py::handle self, py::handle response, py::handle msg) {
    py::dict kw;
    kw["msg"] = msg;
    return converter(self, "get_exception_op_result")(response, **kw);
}

// An ok answer without a "token" key raises an error here instead of giving none.
py::object token_in(py::object response) { return response.attr("json")()["token"]; }

py::object api_url(py::handle self, const py::object& part) { return self.attr("_get_console_api_url")(part); }

// `quote` leaves "/" alone by default, hence the empty `safe`. For example "a/b c" becomes
// "a%2Fb%20c".
py::str path_piece(py::handle value) {
    py::dict kw;
    kw["safe"] = py::str("");
    return import_attr("urllib.parse", "quote")(py::str(value), **kw);
}

// Only none is dropped: "" and false are kept, so a caller can send an emptied field. Adding a key
// twice keeps the later value.
Form& Form::add(const char* key, py::handle value) {
    if (!value.is_none()) fields[key] = value;
    return *this;
}

namespace {

// Counts follow-ups, so at most 11 requests go out. If the last answer is still a redirect it is
// returned as it is, and `is_ok` refuses it.
constexpr int max_redirects = 10;

// The host name comes back in lower case, so its case does not matter. The port is none unless the
// URL spells it out, so a URL with ":443" and one without it count as different origins.
py::tuple origin_of(py::handle url) {
    py::object parts = import_attr("urllib.parse", "urlsplit")(url);
    return py::make_tuple(parts.attr("scheme"), parts.attr("hostname"), parts.attr("port"));
}

// What a redirect asks for, by the HTTP rules that browsers and requests keep:
// 301 (after a POST), 302 and 303 are answered with a GET without the body, so
// a create or login form is submitted once; 307 and 308 repeat method and body.
const char* verb_after(const char* verb, int status) {
    if (status == 302 || status == 303 || (status == 301 && std::string(verb) == "post")) return "get";
    return verb;
}

bool keeps_body(int status) { return status == 307 || status == 308; }

}  // namespace

py::object send_following(py::handle client, const char* verb, const py::object& url, py::dict kw) {
    // The library must not follow by itself, or the loop below could not check the target first.
    // `kw` shares the caller's dict, so this entry and the later removal of "data" show there too;
    // pass a dict made for this one call.
    kw["allow_redirects"] = py::bool_(false);
    py::object response = client.attr(verb)(url, **kw);
    for (int hop = 0; hop < max_redirects && response.attr("is_redirect").cast<bool>(); ++hop) {
        // Location may be relative, so it is resolved against the URL of the answer that sent it.
        py::object target = import_attr("urllib.parse", "urljoin")(response.attr("url"),
                                                                   response.attr("headers")["Location"]);
        // Compared with the first URL, not the previous hop, so a chain of redirects cannot drift
        // to another origin step by step. The redirect answer itself is then returned.
        if (!origin_of(target).equal(origin_of(url))) break;
        int status = response.attr("status_code").cast<int>();
        verb = verb_after(verb, status);
        // Once removed, the body stays away for all later hops, even after a 307. The default
        // keeps a second removal from raising.
        if (!keeps_body(status)) kw.attr("pop")("data", py::none());
        response = client.attr(verb)(target, **kw);
    }
    return response;
}

py::object send(py::handle self, const Call& call) {
    py::object settings = import_attr("halvoracore.core_settings", "core_settings_glbl");
    py::object pair = settings.attr("get_requests_proxy_settings")();
    // Accepts any iterable and checks its length, as unpacking into two names would in Python.
    auto items = py::tuple(py::iter(pair));
    if (items.size() != 2) throw py::value_error("expected a pair of proxies and verify");
    py::dict kw;
    if (!call.data.is_none()) kw["data"] = call.data;
    if (!call.files.is_none()) kw["files"] = call.files;
    // Asked for at each request, so the token manager can hand out a new token between calls. If
    // none can be had, the error leaves here before anything is sent.
    kw["headers"] = self.attr("_get_auth_header")();
    kw["proxies"] = items[0];
    kw["verify"] = items[1];
    kw["timeout"] = call.timeout;
    py::object requests = py::module_::import("requests");
    // Without a body there is nothing to resend, so the library's own redirect handling is left
    // on.
    if (call.data.is_none() && call.files.is_none()) return requests.attr(call.verb)(call.url, **kw);
    if (!call.files.is_none()) {
        kw["allow_redirects"] = py::bool_(false);
        return requests.attr(call.verb)(call.url, **kw);
    }
    return send_following(requests, call.verb, call.url, kw);
}

py::tuple call_pair(py::handle self, const Call& call, const char* msg, const OnOk& on_ok, py::object empty) {
    py::object response = send(self, call);
    if (!is_ok(response)) return py::make_tuple(empty, failure(self, response, py::str(msg)));
    // An error raised by `on_ok`, for instance on an answer that is not JSON, propagates and does
    // not become a failure result.
    return py::make_tuple(on_ok(response), success());
}

py::object call_result(py::handle self, const Call& call, const char* msg) {
    py::object response = send(self, call);
    return is_ok(response) ? success() : failure(self, response, py::str(msg));
}

py::tuple call_list(py::handle self, py::object url, const char* msg,
                    const std::function<py::object(py::handle)>& convert,
                    const std::function<void()>& after_answer) {
    py::object response = send(self, Call{"get", std::move(url)});
    if (after_answer) after_answer();
    py::list items;
    if (!is_ok(response)) return py::make_tuple(items, failure(self, response, py::str(msg)));
    // A record whose conversion raises ends the whole call, so no partial list is returned. Only a
    // none result is passed over.
    for (py::handle record : response.attr("json")()) {
        py::object item = convert(record);
        if (!item.is_none()) items.append(item);
    }
    return py::make_tuple(items, success());
}

namespace {

py::object init(Args& a) {
    py::object self = a[0], region = a[1];
    logger(self).attr("debug")("Creating Kubernetes client");
    py::object region_cls = import_attr("halvoracore.cloud_model", "K8sRegion");
    // Checked before anything is stored; instances of subclasses pass too.
    check(py::isinstance(region, region_cls), "");
    self.attr("region") = region;
    py::object conf = region.attr("k8s_config");
    py::dict kw;
    // The sign-in data is handed over once, here. A later change to `k8s_config` does not pass
    // through this code again, whereas `url_builder` reads the host URL afresh at each call.
    kw["host_url"] = conf.attr("host_url");
    kw["refresh_token"] = conf.attr("refresh_token");
    kw["email"] = conf.attr("email");
    kw["password"] = conf.attr("password_in_plain_text");
    kw["access_token"] = conf.attr("access_token");
    self.attr("k8s_token_manager") = import_attr("halvoracore.access_tokens", "K8sTokenManager")(**kw);
    self.attr("response_converter") = import_attr(module_name, "K8sResponseConverter")();
    return py::none();
}

py::object auth_header(Args& a) {
    py::object self = a[0];
    try {
        py::object token = self.attr("k8s_token_manager").attr("get_access_token")();
        check(!token.is_none(), "No access token obtained");
        py::dict header;
        header["Authorization"] = py::str("Bearer ") + py::str(token);
        return header;
    } catch (py::error_already_set& e) {
        HandledException scope(e);
        py::dict kw;
        kw["exc_info"] = py::bool_(true);
        logger(self).attr("error")("Could not get access token", **kw);
        // The error is only logged on the way: it goes on to the caller of `send`, so a request is
        // never sent without a token.
        throw;
    }
}

// The three URL builders: host URL, a fixed text, then the part, all as they are.
Impl url_builder(const char* middle) {
    // The lambda keeps the bare pointer `middle`, so pass a string literal or other text that
    // outlives the class. Nothing adds or trims slashes: host "H" and part "conn/connection/" give
    // "H/console/api/conn/connection/", and a host ending in "/" would yield two in a row.
    return [middle](Args& a) -> py::object {
        py::object host = a[0].attr("region").attr("k8s_config").attr("host_url");
        return py::str(host) + py::str(middle) + py::str(a[1]);
    };
}

}  // namespace

// `send` and `api_url` reach these methods as Python attributes, so the registered names must
// match the texts used there. The logger sits on the class because `init` writes to it before it
// sets anything on the instance.
void add_core(ClassBuilder& cls) {
    cls.attr("logger", get_logger("CORE"));
    cls.method(Fn("__init__").arg("self").arg("region", "K8sRegion"), init);
    cls.method(Fn("_get_auth_header").arg("self").returns("dict"), auth_header);
    cls.method(Fn("_get_console_url").arg("self").arg("url_part", "str").returns("str"), url_builder("/"));
    cls.method(Fn("_get_console_api_url").arg("self").arg("api_name", "str").returns("str"),
               url_builder("/console/api/"));
    cls.method(Fn("_get_services_api_url").arg("self").arg("api_name", "str").returns("str"),
               url_builder("/services/api/"));
}

}  // namespace hlv::k8s_console_api
