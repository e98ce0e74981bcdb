// The console account of the client's user (password change and reset), a
// signed-in browser session of the console's web pages, and code generation.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "common/secret_text.hpp"
#include "k8s_console_api/client.hpp"

namespace hlv::k8s_console_api {

namespace {

// Relative to the host: `_get_console_url` puts only "/" before it, so the login page lies outside
// the "/console/api/" prefix that `api_url` adds.
constexpr const char* login_part = "authx/accounts/login/";

// `with_error` asks the logging library for the current exception's trace, so pass true only while
// a `HandledException` scope is open.
py::object log_error(py::handle self, const char* text, bool with_error) {
    py::dict kw;
    if (with_error) kw["exc_info"] = py::bool_(true);
    logger(self).attr("error")(text, **kw);
    return py::none();
}

// A guard's error line with the error and its trace; a trace that would
// show a secret (a redirect's address, say) is logged masked, as text.
void log_masked_error(py::handle self, const char* msg, py::error_already_set& e, py::handle secrets) {
    // The whole trace is rendered first because a secret may sit in the exception's message or in
    // a chained exception, not just in `msg`.
    py::str trace = py::str("").attr("join")(import_attr("traceback", "format_exception")(e.value()));
    py::str shown = mask_secrets(trace, secrets);
    // Masking that changes nothing means the trace holds none of the listed secrets, so the usual
    // exc_info route can be taken. It needs the caller's `HandledException` scope to be open.
    if (shown.equal(trace)) {
        log_error(self, msg, true);
        return;
    }
    // Here exc_info must stay unset, since the logging library would append the unmasked trace
    // again. The trace's own closing newline is cut off.
    logger(self).attr("error")(py::str(msg) + py::str("\n") + shown.attr("rstrip")("\n"));
}

// The fields of a password form that its error line must not carry.
py::list form_secrets(const Form& form) {
    // The form may still be empty when `build` itself failed; the list is then empty too. A new
    // secret field in either password form has to be named here, or `password_call` would log it
    // unmasked.
    py::list out;
    for (const char* key : {"old_password", "new_password", "temp_code"})
        if (form.fields.contains(key)) out.append(form.fields[key]);
    return out;
}

// Both password forms turn every error after the URL into an error result.
py::object password_call(py::handle self, const char* part, const std::function<Form()>& build, const char* msg) {
    // Outside the try block, so a failure to build the URL reaches the caller as an exception.
    // `form` is declared before the block because the handler still needs its fields for masking.
    py::object url = api_url(self, py::str(part));
    Form form;
    try {
        form = build();
        py::object response = send(self, Call{"post", url, form.fields});
        if (!is_ok(response)) return failure(self, response, py::str(msg));
        py::dict kw;
        // Unlike `success()`, the result carries the console's answer text as its message.
        kw["success"] = py::bool_(true);
        kw["msg"] = response.attr("text");
        return import_attr("halvoracore.core_types", "OPResult")(**kw);
    } catch (py::error_already_set& e) {
        // Opened before the log call and the result, as both ask for exc_info, which refers to the
        // exception being handled.
        HandledException scope(e);
        log_masked_error(self, msg, e, form_secrets(form));
        py::dict kw;
        kw["error"] = py::bool_(true);
        kw["msg"] = py::str(msg);
        kw["exc_info"] = py::bool_(true);
        kw["exc_msg_in_details_only"] = py::bool_(true);
        return import_attr("halvoracore.core_types", "OPResult")(**kw);
    }
}

// The lambda runs inside the try block of `password_call`, so an error while filling the form also
// becomes an error result. `a` is captured by reference, which holds because the call ends before
// this method returns.
py::object change_password(Args& a) {
    return password_call(a[0], "auth/change/", [&] {
        Form form;
        form.add("email", a[1]).add("old_password", a[2]).add("new_password", a[3]);
        return form;
    }, "Could not change password");
}

// One endpoint serves two steps, told apart by the fields sent. With the defaults, temp_code ""
// and new_password none, the form is just the email; with both given it also carries the code and
// the new password.
py::object reset_password(Args& a) {
    return password_call(a[0], "auth/reset/", [&] {
        Form form;
        form.add("email", a[1]);
        // Both or neither: a code without a new password, or the reverse, is dropped and the email
        // goes out alone.
        if (given(a[2]) && given(a[3])) form.add("temp_code", a[2]).add("new_password", a[3]);
        return form;
    }, "Could not reset password");
}

// The list is made per instance, so the inputs of one parsed page never mix with those of another.
// The base initialiser has to run as well, because it sets up the state `feed` works on.
py::object parser_init(Args& a) {
    import_attr("html.parser", "HTMLParser").attr("__init__")(a[0]);
    a[0].attr("hidden_inputs") = py::list();
    return py::none();
}

// `HTMLParser.feed` calls this for each start tag, with the tag name already in lower case and the
// attributes as (name, value) pairs. The dict makes them searchable by name; if an attribute is
// repeated, the last one wins. The value of "type" is compared exactly, so "HIDDEN" would not
// match.
py::object parser_handle_starttag(Args& a) {
    if (!py::str(a[1]).equal(py::str("input"))) return py::none();
    py::dict attrs = py::module_::import("builtins").attr("dict")(a[2]);
    if (attrs.contains("type") && py::object(attrs["type"]).equal(py::str("hidden"))) a[0].attr("hidden_inputs").attr("append")(attrs);
    return py::none();
}

// The login page's CSRF token, else the "csrftoken" cookie of its answer.
py::object csrf_token(py::handle self, py::handle page) {
    // The first field with the token's name decides. If it has no value the search stops and the
    // cookie is tried, just as when no field is found. None comes back if the cookie is missing
    // too, and `sign_in` then gives up before it sends the password.
    py::object parser = import_attr(module_name, "HiddenInputParser")();
    parser.attr("feed")(page.attr("text"));
    for (py::handle input : parser.attr("hidden_inputs"))
        if (py::object(input["name"]).equal(py::str("csrfmiddlewaretoken"))) {
            py::object value = input["value"];
            if (!value.is_none()) return value;
            break;
        }
    log_error(self, "Could not find csrf token in admin console login page?", false);
    py::object token = page.attr("cookies").attr("get")("csrftoken");
    if (token.is_none()) log_error(self, "Could not find csrf token in admin console cookies??", false);
    return token;
}

// One browser sign-in: the session and token it holds, and the secrets a
// log line of it must not carry.
struct SignIn {
    py::handle self;
    py::object session = py::none();
    py::object token = py::none();

    // The token sent, the password (alone and as a basic auth pair) and the
    // session's cookies.
    py::list secrets() const {
        // Built anew at each call, so it reflects how far the sign-in got: the token is none until
        // the login page was read, and there are no cookies while the session is none. The basic
        // auth pair needs a text password, hence the type test.
        py::object tokens = self.attr("k8s_token_manager");
        py::list out;
        out.append(token);
        out.append(tokens.attr("password"));
        if (py::isinstance<py::str>(tokens.attr("password")))
            out.append(basic_auth_token(tokens.attr("email"), tokens.attr("password")));
        if (!session.is_none())
            for (py::handle value : session.attr("cookies").attr("get_dict")().attr("values")()) out.append(value);
        return out;
    }
};

void log_failed_sign_in(const SignIn& sign, py::error_already_set& e) {
    log_masked_error(sign.self, "Could not generate session cookie for service", e, sign.secrets());
}

// The refused answer's text for the debug log, masked: the sign-in's secrets
// and any CSRF token that the answer carries itself.
py::object refusal_text(const SignIn& sign, py::handle response) {
    py::list secrets = sign.secrets();
    // The refused page may carry a fresh token that differs from the one sent, and `secrets()`
    // knows only the latter.
    py::object parser = import_attr(module_name, "HiddenInputParser")();
    py::object text = py::str(response.attr("text"));
    parser.attr("feed")(text);
    for (py::handle input : parser.attr("hidden_inputs"))
        if (py::object(input.attr("get")("name")).equal(py::str("csrfmiddlewaretoken"))) secrets.append(input.attr("get")("value"));
    return mask_secrets(text, secrets);
}


// The order matters: the GET fills the session's cookies and yields the token, and the POST must
// go through the same session so that cookie and form token belong together. `sign.session` has to
// be set beforehand. The token is stored in `sign` at once, so that a later failure can mask it.
// Gives the cookies as a plain dict, or none when there is no token or the answer is refused.
py::object sign_in(SignIn& sign, const py::object& url) {
    py::handle self = sign.self, session = sign.session;
    py::dict timeout;
    timeout["timeout"] = py::int_(default_timeout_sec);
    sign.token = csrf_token(self, session.attr("get")(url, **timeout));
    if (sign.token.is_none()) return py::none();
    py::object tokens = self.attr("k8s_token_manager");
    Form form;
    form.add("username", tokens.attr("email")).add("password", tokens.attr("password")).add("csrfmiddlewaretoken", sign.token);
    py::dict headers;
    // Django's CSRF check, whose field and cookie names are used here, also wants a Referer on
    // HTTPS requests.
    headers["Referer"] = url;
    py::dict kw;
    kw["data"] = form.fields;
    kw["headers"] = headers;
    kw["timeout"] = py::int_(default_timeout_sec);
    // The session would send the password form again wherever a 307 or 308 points.
    py::object response = send_following(session, "post", url, kw);
    if (is_ok(response)) return session.attr("cookies").attr("get_dict")();
    std::string status = py::str(response.attr("status_code"));
    log_error(self, ("Could not get session cookies for console admin page: Error " + status).c_str(), false);
    logger(self).attr("debug")(py::str("Session cookies error response: ") + refusal_text(sign, response));
    return py::none();
}

// No exception raised by Python while signing in leaves this method: it is logged masked and the
// caller gets none, the same value as for a refused sign-in. The log tells the two apart.
py::object get_console_browser_session_cookies(Args& a) {
    SignIn sign{a[0]};
    try {
        py::object url = sign.self.attr("_get_console_url")(login_part);
        sign.session = import_attr("requests", "Session")();
        try {
            py::object cookies = sign_in(sign, url);
            sign.session.attr("close")();
            return cookies;
        } catch (py::error_already_set&) {
            // Closing releases the connections but leaves the cookie jar readable, which the outer
            // handler needs: it calls `secrets()` on this session to mask the trace.
            sign.session.attr("close")();
            throw;
        }
    } catch (py::error_already_set& e) {
        HandledException scope(e);
        log_failed_sign_in(sign, e);
        return py::none();
    }
}

// Goes to the services URL instead of the console API and waits for its own time-out, read from
// `CoreDef` at each call. The none before it stands for `files`, which precedes `timeout` in
// `Call`. The value is the raw answer text, not parsed as JSON.
py::object gpt_get_code(Args& a) {
    py::object self = a[0];
    Form form;
    form.add("user_query", a[1]).add("code_language", a[2]).add("sample_data", a[3]);
    Call call{"post", self.attr("_get_services_api_url")("ml/gpt/"), form.fields, py::none(),
              import_attr("halvoracore.core_types", "CoreDef").attr("GPT_API_TIMEOUT_SEC")};
    return call_pair(self, call, "Could not create connection", [](py::object r) -> py::object { return r.attr("text"); });
}

}  // namespace

// `csrf_token` and `refusal_text` import this class by name from the module, so it must be
// registered under exactly this name before a sign-in runs.
void add_hidden_input_parser(py::module_& m) {
    ClassBuilder parser(m, "HiddenInputParser", py::make_tuple(import_attr("html.parser", "HTMLParser")));
    parser.method(Fn("__init__").arg("self"), parser_init);
    parser.method(Fn("handle_starttag").arg("self").arg("tag", "str").arg("attrs", "list"), parser_handle_starttag);
    parser.build();
}

// The order of the `arg` calls fixes the indexes the functions read: a[0] is self, a[1] the first
// argument after it. Reordering them here means changing the functions too.
void add_account_calls(ClassBuilder& cls) {
    cls.method(Fn("change_password")
                   .arg("self").arg("email", "str").arg("old_password", "str").arg("new_password", "str")
                   .returns("OPResult"),
               change_password);
    cls.method(Fn("reset_password")
                   .arg("self").arg("email", "str").arg("temp_code", py::str(""), "Optional[str]")
                   .arg("new_password", py::none(), "Optional[str]")
                   .returns("OPResult"),
               reset_password);
    cls.method(Fn("get_console_browser_session_cookies").arg("self").returns("Optional[Dict[str, str]]"),
               get_console_browser_session_cookies);
    cls.method(Fn("gpt_get_code")
                   .arg("self").arg("user_query", "str").arg("code_language", py::str("python"), "str")
                   .arg("sample_data", py::none(), "Optional[str]")
                   .returns("Tuple[Optional[str], OPResult]"),
               gpt_get_code);
}

}  // namespace hlv::k8s_console_api
