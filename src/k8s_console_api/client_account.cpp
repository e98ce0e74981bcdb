// The console account of the client's user (password change and reset), a
// signed-in browser session of the console's web pages, and code generation.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "k8s_console_api/client.hpp"

namespace hlv::k8s_console_api {

namespace {

constexpr const char* login_part = "authx/accounts/login/";

py::object log_error(py::handle self, const char* text, bool with_error) {
    py::dict kw;
    if (with_error) kw["exc_info"] = py::bool_(true);
    logger(self).attr("error")(text, **kw);
    return py::none();
}

// Both password forms turn every error after the URL into an error result.
py::object password_call(py::handle self, const char* part, const std::function<Form()>& build, const char* msg) {
    py::object url = api_url(self, py::str(part));
    try {
        Form form = build();
        py::object response = send(self, Call{"post", url, form.fields});
        if (!is_ok(response)) return failure(self, response, py::str(msg));
        py::dict kw;
        kw["success"] = py::bool_(true);
        kw["msg"] = response.attr("text");
        return import_attr("halvoracore.core_types", "OPResult")(**kw);
    } catch (py::error_already_set& e) {
        HandledException scope(e);
        log_error(self, msg, true);
        py::dict kw;
        kw["error"] = py::bool_(true);
        kw["msg"] = py::str(msg);
        kw["exc_info"] = py::bool_(true);
        kw["exc_msg_in_details_only"] = py::bool_(true);
        return import_attr("halvoracore.core_types", "OPResult")(**kw);
    }
}

py::object change_password(Args& a) {
    return password_call(a[0], "auth/change/", [&] {
        Form form;
        form.add("email", a[1]).add("old_password", a[2]).add("new_password", a[3]);
        return form;
    }, "Could not change password");
}

py::object reset_password(Args& a) {
    return password_call(a[0], "auth/reset/", [&] {
        Form form;
        form.add("email", a[1]);
        if (given(a[2]) && given(a[3])) form.add("temp_code", a[2]).add("new_password", a[3]);
        return form;
    }, "Could not reset password");
}

py::object parser_init(Args& a) {
    import_attr("html.parser", "HTMLParser").attr("__init__")(a[0]);
    a[0].attr("hidden_inputs") = py::list();
    return py::none();
}

py::object parser_handle_starttag(Args& a) {
    if (!py::str(a[1]).equal(py::str("input"))) return py::none();
    py::dict attrs = py::module_::import("builtins").attr("dict")(a[2]);
    if (attrs.contains("type") && py::object(attrs["type"]).equal(py::str("hidden"))) a[0].attr("hidden_inputs").attr("append")(attrs);
    return py::none();
}

// The login page's CSRF token, else the "csrftoken" cookie of its answer.
py::object csrf_token(py::handle self, py::handle page) {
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

// The refused answer's text for the debug log, with every secret of the
// sign-in masked: the token sent, the password, the session's cookies and
// any CSRF token that the answer carries itself.
py::object without_secrets(py::handle self, py::handle session, py::handle response, py::handle token) {
    py::list secrets;
    secrets.append(token);
    secrets.append(self.attr("k8s_token_manager").attr("password"));
    for (py::handle value : session.attr("cookies").attr("get_dict")().attr("values")()) secrets.append(value);
    py::object parser = import_attr(module_name, "HiddenInputParser")();
    py::object text = py::str(response.attr("text"));
    parser.attr("feed")(text);
    for (py::handle input : parser.attr("hidden_inputs"))
        if (py::object(input.attr("get")("name")).equal(py::str("csrfmiddlewaretoken"))) secrets.append(input.attr("get")("value"));
    py::dict by_length;
    by_length["key"] = py::module_::import("builtins").attr("len");
    by_length["reverse"] = py::bool_(true);
    py::list texts;
    for (py::handle secret : secrets)
        if (py::isinstance<py::str>(secret) && py::len(secret) > 0) texts.append(secret);
    for (py::handle secret : py::module_::import("builtins").attr("sorted")(texts, **by_length))
        text = text.attr("replace")(secret, "***");
    return text;
}

py::object sign_in(py::handle self, py::handle session, const py::object& url) {
    py::dict timeout;
    timeout["timeout"] = py::int_(default_timeout_sec);
    py::object token = csrf_token(self, session.attr("get")(url, **timeout));
    if (token.is_none()) return py::none();
    py::object tokens = self.attr("k8s_token_manager");
    Form form;
    form.add("username", tokens.attr("email")).add("password", tokens.attr("password")).add("csrfmiddlewaretoken", token);
    py::dict headers;
    headers["Referer"] = url;
    py::dict kw;
    kw["data"] = form.fields;
    kw["headers"] = headers;
    kw["timeout"] = py::int_(default_timeout_sec);
    py::object response = session.attr("post")(url, **kw);
    if (is_ok(response)) return session.attr("cookies").attr("get_dict")();
    std::string status = py::str(response.attr("status_code"));
    log_error(self, ("Could not get session cookies for console admin page: Error " + status).c_str(), false);
    logger(self).attr("debug")(py::str("Session cookies error response: ") + without_secrets(self, session, response, token));
    return py::none();
}

py::object get_console_browser_session_cookies(Args& a) {
    py::object self = a[0];
    try {
        py::object url = self.attr("_get_console_url")(login_part);
        py::object session = import_attr("requests", "Session")();
        try {
            py::object cookies = sign_in(self, session, url);
            session.attr("close")();
            return cookies;
        } catch (py::error_already_set&) {
            session.attr("close")();
            throw;
        }
    } catch (py::error_already_set& e) {
        HandledException scope(e);
        return log_error(self, "Could not generate session cookie for service", true);
    }
}

py::object gpt_get_code(Args& a) {
    py::object self = a[0];
    Form form;
    form.add("user_query", a[1]).add("code_language", a[2]).add("sample_data", a[3]);
    Call call{"post", self.attr("_get_services_api_url")("ml/gpt/"), form.fields, py::none(),
              import_attr("halvoracore.core_types", "CoreDef").attr("GPT_API_TIMEOUT_SEC")};
    return call_pair(self, call, "Could not create connection", [](py::object r) -> py::object { return r.attr("text"); });
}

}  // namespace

void add_hidden_input_parser(py::module_& m) {
    ClassBuilder parser(m, "HiddenInputParser", py::make_tuple(import_attr("html.parser", "HTMLParser")));
    parser.method(Fn("__init__").arg("self"), parser_init);
    parser.method(Fn("handle_starttag").arg("self").arg("tag", "str").arg("attrs", "list"), parser_handle_starttag);
    parser.build();
}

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
