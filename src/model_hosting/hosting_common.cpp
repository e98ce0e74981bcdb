/*
 * Carries out the HTTP work shared by the two host clients and turns its outcome into OPResults.
 * An upload runs inside `guarded_upload`, which converts a raised Python error into a result, and
 * posts through `post_with_retries`, which repeats on 404. Requests go through `http`, which adds
 * the pair from `proxy_settings` and reads the body under a deadline. A refusal outside the upload
 * loop goes through `refused` to the client's own error converter.
 */
#include "model_hosting/hosting_common.hpp"

#include "common/answer_deadline.hpp"
#include "common/callable.hpp"
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "common/secret_text.hpp"

namespace hlv::hosting {

bool truthy(py::handle value) {
    int on = PyObject_IsTrue(value.ptr());
    if (on < 0) throw py::error_already_set();
    return on == 1;
}

bool in_cluster_host(py::handle run_context, py::handle host_url) {
    // Outside Kubernetes the answer is false at once, without parsing the address or reading the
    // host list.
    if (!truthy(run_context.attr("is_k8s"))) return false;
    py::object netloc = import_attr("urllib.parse", "urlparse")(host_url).attr("netloc");
    for (py::handle host : run_context.attr("k8s_host_list"))
        if (netloc.equal(host)) return true;
    int found = PySequence_Contains(host_url.ptr(), py::str(service_domain).ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

py::object service_address(py::handle run_context, py::handle service) {
    return py::str("http://") + py::str(service) + py::str(".") + py::str(run_context.attr("k8s_namespace")) +
           py::str(".") + py::str(service_domain) + py::str(":8000");
}

py::dict bearer_header(py::handle token) {
    // `py::str` would turn none into the text "None" and a request would go out with "Bearer
    // None"; the check stops that here.
    check(!token.is_none(), "");
    py::dict header;
    header["Authorization"] = py::str("Bearer ") + py::str(token);
    return header;
}

py::object op_result(const py::dict& kw) { return import_attr("halvoracore.core_types", "OPResult")(**kw); }

py::object success_result() {
    py::dict kw;
    kw["success"] = py::bool_(true);
    return op_result(kw);
}

py::object error_result(py::handle msg, py::handle details) {
    py::dict kw;
    kw["error"] = py::bool_(true);
    kw["msg"] = msg;
    // Left out altogether when none, so OPResult applies its own default instead of receiving an
    // explicit none.
    if (!details.is_none()) kw["details"] = details;
    return op_result(kw);
}

namespace {

// Logs the trace and builds the matching result. It relies on `exc_info`, so it has to be called
// while the Python exception is marked as being handled, as `guarded_upload` does.
py::object guarded_failure(py::handle logger, const char* msg) {
    py::dict log_kw;
    log_kw["exc_info"] = py::bool_(true);
    logger.attr("error")(msg, **log_kw);
    py::dict kw;
    kw["error"] = py::bool_(true);
    kw["msg"] = py::str(msg);
    kw["exc_info"] = py::bool_(true);
    return op_result(kw);
}

}  // namespace

py::object guarded_upload(py::handle logger, const char* msg, py::handle secrets,
                          const std::function<py::object()>& body) {
    try {
        return body();
    } catch (py::error_already_set& e) {
        HandledException scope(e);
        // Masking has to come before `guarded_failure`, which writes the exception to the log and
        // records it in the result.
        mask_exception(e.value(), secrets);
        return py::make_tuple(py::none(), guarded_failure(logger, msg));
    }
}

py::object refused(py::handle self, py::handle response, py::handle msg) {
    py::dict kw;
    kw["msg"] = msg;
    // The converter is read from the instance, which has to set `error_converter` in its
    // constructor. Details are not passed, so the converter's own default applies.
    return self.attr("error_converter").attr("get_exception_op_result")(response, **kw);
}

void add_client_basics(ClassBuilder& c, Impl init) {
    c.attr("logger", get_logger("CORE"));
    c.method(Fn("__init__").arg("self"), std::move(init));
    c.static_method(Fn("_get_header_dict").arg("token", "str").returns("dict"),
                    [](Args& a) -> py::object { return bearer_header(a[0]); });
}

py::tuple proxy_settings() {
    py::object settings = import_attr("halvoracore.core_settings", "core_settings_glbl");
    // Any iterable of two items will do, since it is copied into a tuple. The size check lets
    // `http_streamed` index 0 and 1 without looking again.
    py::tuple pair = py::tuple(py::iter(settings.attr("get_requests_proxy_settings")()));
    if (pair.size() != 2) throw py::value_error("expected the pair (proxies, verify)");
    return pair;
}

py::object http_streamed(const char* verb, py::handle url, py::handle settings, int timeout, py::dict extra) {
    // A py::dict passed by value still refers to the same Python dict, so these keys land in the
    // caller's `extra` and replace equal ones there.
    extra["proxies"] = settings[py::int_(0)];
    extra["verify"] = settings[py::int_(1)];
    extra["timeout"] = py::int_(timeout);
    extra["stream"] = py::bool_(true);
    return import_attr("requests", verb)(url, **extra);
}

py::object http(const char* verb, py::handle url, py::handle settings, int timeout, py::dict extra) {
    py::object response = http_streamed(verb, url, settings, timeout, std::move(extra));
    // The clock is read after the headers have arrived, so time spent connecting and waiting for
    // them does not shorten the allowance for the body.
    read_answer_by(response, monotonic_now() + timeout);
    return response;
}

void sleep_for(py::handle seconds) { import_attr("time", "sleep")(seconds); }

py::object read_whole(py::handle path) {
    py::object file = py::module_::import("builtins").attr("open")(path, "rb");
    try {
        py::object data = file.attr("read")();
        file.attr("close")();
        return data;
    } catch (py::error_already_set&) {
        file.attr("close")();
        throw;
    }
}

// A link to a folder passes, because `isdir` follows links. Otherwise `exists` decides between the
// two errors: nothing at the path gives ENOENT, a plain file gives ENOTDIR.
void require_folder(py::handle path) {
    py::module_ os = py::module_::import("os");
    if (truthy(os.attr("path").attr("isdir")(path))) return;
    const bool missing = !truthy(os.attr("path").attr("exists")(path));
    py::object code = import_attr("errno", missing ? "ENOENT" : "ENOTDIR");
    PyObject* type = missing ? PyExc_FileNotFoundError : PyExc_NotADirectoryError;
    // The tuple becomes the constructor arguments of the OSError type, so `errno`, `strerror` and
    // `filename` are filled in as for an error raised by Python itself. The throw below then picks
    // up the error set here.
    PyErr_SetObject(type, py::make_tuple(code, os.attr("strerror")(code), path).ptr());
    throw py::error_already_set();
}

namespace {

constexpr int upload_timeout_sec = 60;

py::str text(const std::string& s) { return py::str(s); }

}  // namespace

py::tuple post_with_retries(py::handle logger, py::handle url, py::handle headers, py::handle files,
                            py::handle settings, py::handle on_success, const UploadWords& words) {
    const std::string& c = words.colon;
    // Taken from the request headers once, before the loop, and used to mask the answer text of
    // each refused attempt.
    py::list secrets = header_secrets(headers);
    // This first value is returned only when `retry_count` is zero or less and the loop body does
    // not run; later it holds the latest 404.
    py::object pending = error_result(py::str("Upload failed"), py::none());
    int attempt = 0;
    // The comparison is Python's `int.__lt__`, so `retry_count` has to be an int: for a float that
    // method answers NotImplemented, not a truth value.
    while (py::int_(attempt).attr("__lt__")(words.retry_count).cast<bool>()) {
        ++attempt;
        logger.attr("debug")(text(words.title + " upload attempt" + c) + py::str(py::int_(attempt)));
        // Built anew for each attempt, because `http` writes its own keys into it.
        py::dict kw;
        kw["headers"] = headers;
        kw["files"] = files;
        py::object response = http("post", url, settings, upload_timeout_sec, kw);
        if (truthy(response.attr("ok"))) {
            logger.attr("info")(text("Completed uploading " + words.noun + " files"));
            return py::make_tuple(on_success, success_result());
        }
        py::str status(response.attr("status_code"));
        py::str msg = text("Error occurred while uploading " + words.noun + " files.");
        py::object details =
            text("Status" + c) + status + text(" Response" + c) + mask_secrets(response.attr("text"), secrets);
        // Only 404 is worth another try; any other refusal ends the loop with its own error. With
        // a count of 3, the answers 404, 404, 200 mean two sleeps and success on the third
        // attempt, while 404 then 500 returns the error of the 500 after one sleep.
        if (!status.equal(py::str("404"))) {
            logger.attr("error")(py::str(" msg: ") + msg + text(", details" + c) + details);
            return py::make_tuple(py::none(), error_result(msg, details));
        }
        pending = error_result(msg, details);
        logger.attr("debug")(text(words.title + " Upload status got status: ") + status + py::str(". Sleeping ") +
                             py::str(words.wait_sec) + py::str(" secs before retry"));
        sleep_for(words.wait_sec);
    }
    return py::make_tuple(py::none(), pending);
}

}  // namespace hlv::hosting
