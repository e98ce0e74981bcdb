/*
 * Turns a refused HTTP answer into an error OPResult with a message, details and an error code.
 * Control enters at `get_exception_op_result`, which picks the code from the status and asks
 * `get_response_err_details` for the texts; that call goes through `self`, so a subclass can
 * replace the parsing. Parsing tries the JSON body first, then the bare status and text, then a
 * fixed sentence. Both ways out of the entry method build their result in `coded_error`, where the
 * masking is done.
 */
#include "model_hosting/api_error_converter.hpp"

#include "common/callable.hpp"
#include "common/errors.hpp"
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"
#include "common/secret_text.hpp"
#include "model_hosting/hosting_common.hpp"

namespace hlv::hosting {

namespace {

using TextPair = std::pair<py::object, py::object>;

// `except Exception:`: an interruption or exit goes on to the caller.
void rethrow_unless_exception(py::error_already_set& e) {
    // The bare `throw` rethrows the exception in flight, so this may be called only from inside a
    // catch block. KeyboardInterrupt and SystemExit do not derive from Exception and leave by this
    // road.
    if (!e.matches(PyExc_Exception)) throw;
}

py::str status_text(py::handle response) { return py::str(response.attr("status_code")); }

// `key in body`: a dict's key, a list's element or a substring of a text;
// anything without `in` raises, and the caller falls back.
bool holds(py::handle body, const char* key) {
    int found = PySequence_Contains(body.ptr(), py::str(key).ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

// The hosts write line breaks in "msg" as backslash-n.
TextPair from_body(py::handle response, py::object msg, py::object details) {
    py::object body = response.attr("json")();
    // The host's text is put after the caller's on a new line: "Upload failed" and a "msg" of
    // "disk full" become two lines of one message.
    if (holds(body, "msg")) msg = msg + py::str("\n") + py::str(body["msg"]).attr("replace")("\\n", "\n");
    // Without a "details" key the whole answer text is added instead. A "details" value that is
    // not a text makes the addition raise, which sends `err_details` to its fallback.
    details = details + (holds(body, "details") ? py::object(body["details"]) : py::object(response.attr("text")));
    return {msg, details};
}

// The fallbacks replace the caller's message and details instead of extending them, since both
// were moved into the first attempt. A 502 with an HTML page fails at `json()` and gives
// "Connection error 502" with the page as details.
TextPair err_details(py::handle response, py::object msg, py::object details) {
    try {
        return from_body(response, std::move(msg), std::move(details));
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

py::object error_code(const char* name) {
    return import_attr("halvoracore.core_types", "OPResultErrorCode").attr(name);
}

// The texts come from the host's answer, which may echo what the request
// carried: the bearer token is masked in both.
py::object coded_error(py::handle response, py::handle msg, py::handle details, py::handle code) {
    py::list secrets = request_header_secrets(response);
    py::dict kw;
    kw["error"] = py::bool_(true);
    kw["msg"] = mask_secrets(msg, secrets);
    kw["details"] = mask_secrets(details, secrets);
    kw["error_code"] = code;
    return op_result(kw);
}

py::object exception_op_result(py::handle self, py::handle response, py::object msg, py::object details) {
    py::object code = error_code("UNKNOWN");
    try {
        // Only 401 gets a code of its own; other statuses keep UNKNOWN. The code is settled before
        // the parsing, so the fallback below normally carries it too.
        if (py::object(response.attr("status_code")).equal(py::int_(401))) code = error_code("UNAUTHORIZED_OPERATION");
        py::dict kw;
        kw["response"] = response;
        kw["msg"] = msg;
        kw["details"] = details;
        py::tuple pair = self.attr("get_response_err_details")(**kw);
        // Both variables are overwritten before the result is built, so if a later step raises,
        // the handler below starts from the values reached by then.
        msg = pair[0];
        details = pair[1];
        return coded_error(response, msg.attr("strip")(), details.attr("strip")(), code);
    } catch (py::error_already_set& e) {
        rethrow_unless_exception(e);
        // `exc_info` makes the logger read the exception Python is currently handling, which a C++
        // catch alone does not set; the scope therefore has to stand before the logging call.
        HandledException scope(e);
        py::dict kw;
        kw["exc_info"] = py::bool_(true);
        self.attr("logger").attr("error")(
            py::str("Could not parse API error response. Response status: ") + status_text(response), **kw);
        return coded_error(response, msg,
                           details + response.attr("text") + py::str("\nResponse code:") + status_text(response), code);
    }
}

}  // namespace

void add_api_error_converter(py::module_& m) {
    ClassBuilder c(m, "ApiErrorConverter");
    c.attr("logger", get_logger("CORE"));
    // The defaults are empty texts, not none, because both values are joined with `+` to the
    // host's texts.
    c.static_method(Fn("get_response_err_details")
                        .arg("response")
                        .arg("msg", py::str(""), "str")
                        .arg("details", py::str(""), "str")
                        .returns("Tuple[str, str]"),
                    [](Args& a) -> py::object {
                        TextPair pair = err_details(a[0], a[1], a[2]);
                        return py::make_tuple(pair.first, pair.second);
                    });
    c.method(Fn("get_exception_op_result")
                 .arg("self")
                 .arg("response")
                 .arg("msg", py::str(""), "str")
                 .arg("details", py::str(""), "str")
                 .returns("OPResult"),
             [](Args& a) { return exception_op_result(a[0], a[1], a[2], a[3]); });
    c.build();
}

}  // namespace hlv::hosting
