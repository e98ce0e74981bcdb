// A failed console answer becomes an error OPResult; nothing here raises for
// an answer that carries a status code and a body text.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "common/secret_text.hpp"
#include "k8s_console_api/converter_parts.hpp"

namespace hlv::k8s_console_api {

namespace {

using TextPair = std::pair<py::object, py::object>;

// `except Exception:`: anything else (KeyboardInterrupt, SystemExit) goes on.
void rethrow_unless_exception(py::error_already_set& e) {
    // The bare throw sends on the exception being handled at that moment, so call this only from
    // inside a catch block. When it returns, the caller moves on to its fallback.
    if (!e.matches(PyExc_Exception)) throw;
}

py::str status_text(py::handle response) { return py::str(response.attr("status_code")); }

// The console writes line breaks in its message as backslash-n.
py::object console_message(py::handle value) {
    // Text is used as it stands. Other values go through str() first, because only text has the
    // replace method called next.
    py::str text = py::isinstance<py::str>(value) ? py::reinterpret_borrow<py::str>(value) : py::str(value);
    return text.attr("replace")("\\n", "\n");
}

// Adds to the msg and details passed in instead of replacing them: msg "A" and a body {"msg": "B"}
// give "A\nB". When the body has no details, the whole answer text is added in their place. An
// error raised here, such as a body that is not JSON, is caught by response_err_details, which
// then tries a simpler answer.
TextPair details_from_body(py::handle response, py::object msg, py::object details) {
    py::object body = response.attr("json")();
    if (has_key(body, "msg")) msg = msg + py::str("\n") + console_message(body["msg"]);
    // Details that are an object or a list instead of text make this addition raise TypeError, and
    // the result is then the "Connection error" pair.
    if (has_key(body, "details")) details = details + body["details"];
    else details = details + response.attr("text");
    return {msg, details};
}

// Three attempts, each needing less from the answer than the one before: the JSON body, then the
// status code with the raw text, then two fixed texts. A 502 answer with an HTML page gives
// ("Connection error 502", the page). The msg and details of the caller count only in the first
// attempt, since they are moved into it.
TextPair response_err_details(py::handle response, py::object msg, py::object details) {
    try {
        return details_from_body(response, std::move(msg), std::move(details));
    } catch (py::error_already_set& e) {
        rethrow_unless_exception(e);
    }
    try {
        return {py::str("Connection error ") + status_text(response), response.attr("text")};
    } catch (py::error_already_set& e) {
        rethrow_unless_exception(e);
    }
    return {py::str("Unknown connection error."), py::str("")};
}

// The console's form fields that hold a secret.
constexpr const char* secret_fields[] = {"password", "old_password", "new_password", "temp_code", "refresh", "token"};

// The name must already be text: in Python a bytes b"token" never equals the str "token", which is
// why the caller decodes first.
bool is_secret_field(py::handle name) {
    for (const char* field : secret_fields)
        if (py::str(field).equal(name)) return true;
    return false;
}

// Appends to `out` and never clears it, so request_secrets can collect over several requests. Form
// values are added in decoded form: the body "user=a&password=p%401" adds "p@1".
void add_request_secrets(py::list& out, py::handle request) {
    out.attr("extend")(header_secrets(py::getattr(request, "headers", py::none())));
    py::object body = py::getattr(request, "body", py::none());
    // A request without a body, or with one that is a stream, adds only its header secrets.
    if (!py::isinstance<py::str>(body) && !py::isinstance<py::bytes>(body)) return;
    // By default parse_qsl drops pairs with a blank value. With this set, "password=&token=x"
    // yields both pairs, the first with an empty value.
    py::dict keep_blank;
    keep_blank["keep_blank_values"] = py::bool_(true);
    for (py::handle pair : import_attr("urllib.parse", "parse_qsl")(body, **keep_blank)) {
        py::tuple field = py::reinterpret_borrow<py::tuple>(pair);
        // parse_qsl returns bytes for a bytes body and text for a text body, so both kinds are
        // brought to text. "replace" keeps bytes that are not valid UTF-8 from raising here.
        if (!is_secret_field(py::isinstance<py::bytes>(field[0]) ? field[0].attr("decode")("utf-8", "replace") : field[0]))
            continue;
        out.append(py::isinstance<py::bytes>(field[1]) ? field[1].attr("decode")("utf-8", "replace") : field[1]);
    }
}

// What the request, and each one of a redirect chain before it, carried that
// the answer must not show: the bearer token and the secret form fields.
py::list request_secrets(py::handle response) {
    py::list out;
    py::list answers(py::getattr(response, "history", py::list()));
    answers.append(response);
    for (py::handle answer : answers) {
        py::object request = py::getattr(answer, "request", py::none());
        // An answer whose request is absent or None adds nothing, and the loop goes on with the
        // others.
        if (!request.is_none()) add_request_secrets(out, request);
    }
    return out;
}

// An empty part leaves out its heading as well: msg "Denied" with empty details gives "\nMessage:
// Denied ", and two empty parts give "".
py::object log_text(py::handle msg, py::handle details) {
    py::object text = py::str("");
    if (truthy(msg)) text = text + py::str("\nMessage: ") + msg + py::str(" ");
    if (truthy(details)) text = text + py::str("\nDetails: ") + details;
    return text;
}

// Returns the keyword arguments and not the finished result, so that a caller can still add an
// entry such as user_error before it calls op_result.
py::dict error_result(py::handle msg, py::handle details, py::handle error_code) {
    py::dict kw;
    kw["error"] = py::bool_(true);
    kw["msg"] = msg;
    kw["details"] = details;
    kw["error_code"] = error_code;
    return kw;
}

// The dict is spread into keyword arguments, so each of its keys must be a parameter name that
// OPResult accepts.
py::object op_result(const py::dict& kw) { return import_attr("halvoracore.core_types", "OPResult")(**kw); }

py::object error_code(const char* name) {
    return import_attr("halvoracore.core_types", "OPResultErrorCode").attr(name);
}

// Logs the answer, asks get_response_err_details for the message and details, and wraps them in an
// error result. If a Python Exception is raised on the way, the catch branch builds the result
// from what is at hand instead. Texts from the answer pass through mask_secrets on both ways out.
py::object exception_op_result(py::handle self, py::handle response, py::object msg, py::object details) {
    py::object logger = self.attr("logger");
    py::object code = error_code("UNKNOWN");
    // Collected ahead of the try block because both the normal path and the catch branch mask with
    // this list.
    py::list secrets = request_secrets(response);
    try {
        logger.attr("error")(mask_secrets(py::str("API returned an error. ") + log_text(msg, details) +
                                              py::str("\nResponse: ") + response.attr("text"),
                                          secrets));
        // Set before the body is parsed, so a 401 with an unreadable body still carries
        // UNAUTHORIZED_OPERATION out of the catch branch.
        if (py::object(response.attr("status_code")).equal(py::int_(401))) code = error_code("UNAUTHORIZED_OPERATION");
        py::dict kw;
        kw["response"] = response;
        kw["msg"] = msg;
        kw["details"] = details;
        // Called through self, so an override in a Python subclass takes effect. It has to accept
        // these three keyword names.
        py::tuple pair = self.attr("get_response_err_details")(**kw);
        msg = pair[0];
        details = pair[1];
        // On a text message this is a substring test, so "CapacityError: no nodes left" marks the
        // failure as a user error.
        bool user_error = has_key(msg, "CapacityError");
        // strip() also removes the line break that details_from_body puts in front of the
        // console's message when msg started out empty.
        py::dict result = error_result(mask_secrets(msg.attr("strip")(), secrets),
                                       mask_secrets(details.attr("strip")(), secrets), code);
        result["user_error"] = py::bool_(user_error);
        return op_result(result);
    } catch (py::error_already_set& e) {
        rethrow_unless_exception(e);
        // exc_info=True makes Python's logging read the traceback from sys.exc_info(), which a C++
        // catch block does not fill by itself. Keep this object declared ahead of the log call.
        HandledException handled(e);
        py::dict kw;
        kw["exc_info"] = py::bool_(true);
        logger.attr("error")(py::str("Could not parse API error response. Response status: ") + status_text(response),
                             **kw);
        // msg and details may already hold the parsed texts if the failure came after they were
        // unpacked; otherwise they are still the caller's. An error raised while reading the text
        // or status here goes to the caller.
        py::object full_details =
            details + response.attr("text") + py::str("\nResponse code:") + status_text(response);
        return op_result(error_result(mask_secrets(msg, secrets), mask_secrets(full_details, secrets), code));
    }
}

}  // namespace

void add_failure_conversions(ClassBuilder& c) {
    // Static, so a[0] is the response and not self. The C++ pair is turned into the Python tuple
    // that exception_op_result takes apart by index.
    c.static_method(Fn("get_response_err_details")
                        .arg("response", "Response")
                        .arg("msg", py::str(""), "str")
                        .arg("details", py::str(""), "str")
                        .returns("Tuple[str, str]"),
                    [](Args& a) -> py::object {
                        TextPair pair = response_err_details(a[0], a[1], a[2]);
                        return py::make_tuple(pair.first, pair.second);
                    });
    c.method(Fn("get_exception_op_result")
                 .arg("self")
                 .arg("response", "Response")
                 .arg("msg", py::str(""), "str")
                 .arg("details", py::str(""), "str")
                 .returns("OPResult"),
             [](Args& a) { return exception_op_result(a[0], a[1], a[2], a[3]); });
}

}  // namespace hlv::k8s_console_api
