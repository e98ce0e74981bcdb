// AppHostClient: waits for a new app version to answer, posts the app
// folder to it, and reads an app's configuration back.
#include <algorithm>

#include "app_hosting/parts.hpp"
#include "common/answer_deadline.hpp"
#include "common/callable.hpp"
#include "common/errors.hpp"
#include "common/folder_walk.hpp"
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"
#include "common/secret_text.hpp"
#include "model_hosting/hosting_common.hpp"

namespace hlv::app_hosting {

namespace {

using namespace hosting;

// Limits one ping request and is also the extra time that the last ping of a wait may take beyond
// the overall limit.
constexpr int ping_timeout_sec = 3;
constexpr int config_timeout_sec = 5;
constexpr int waiting_msg_every = 10;
constexpr const char* meta_query = "?hlv_sys_task=meta";
constexpr const char* interrupted = "Interruption requested, stopping.";

py::object core_def(const char* name) { return import_attr("halvoracore.core_types", "CoreDef").attr(name); }

// Both helpers are looked up by name when a client is created and kept as instance attributes, so
// a replacement set on the client is what `do_upload` uses for resolving.
py::object init(Args& a) {
    a[0].attr("app_host_url_resolver") = import_attr(module_name, "AppHostUrlResolver")();
    a[0].attr("error_converter") = import_attr(module_name, "ApiErrorConverter")();
    return py::none();
}

// Hidden files and folders stay home; a folder that cannot be listed is
// passed over.  A broken link stays in the set, so reading it fails the upload.
py::object files_dict(Args& a) {
    py::object self = a[0], app_dir = a[1];
    check(truthy(app_dir), "app_dir must be provided");
    require_folder(app_dir);
    FolderWalkOptions options;
    options.noun = "app";
    options.skip_hidden = true;
    options.keep_broken = true;
    options.logger = self.attr("logger");
    py::dict files;
    // Keyed by the path relative to the app folder, which becomes the file's name in the upload;
    // the value is the path `do_upload` reads from.
    for (const FolderEntry& file : walk_folder(app_dir, options).files) files[file.relative] = file.path;
    self.attr("logger").attr("debug")(py::str("files_dict: ") + py::str(files));
    return files;
}

// `not_ready` means the time limit has passed, `interrupted` that a KeyboardInterrupt arrived;
// `do_upload` raises for the first and returns an error result for the second.
enum class Readiness { ready, not_ready, interrupted };

// One readiness wait.  The limit is tested against the time measured by the
// cycle before, so the cycle that first passes it still pings.
struct ReadyWait {
    // These are borrowed handles that hold no reference, so the objects behind them must outlive
    // the wait; in `do_upload` they are named locals.
    py::handle logger, info, settings, secrets;
    // The clock starts when the struct is built, which `do_upload` does after its initial sleep,
    // so that sleep does not use up the limit.
    double start = monotonic_now();
    double limit = core_def("APP_UPLOAD_MAX_WAIT_FOR_READY_MIN").cast<double>() * 60;
    double total_sec = 0.0;
    bool shown = false;
    int counter = 0;
};

// One failed ping: the waiting message once, a progress message now and then.
void note_failure(ReadyWait& w, py::handle response) {
    py::str status(response.attr("status_code"));
    // The app's answer may echo the token that this upload uses, so the text is masked once here,
    // before it goes into either log message.
    py::str text = mask_secrets(response.attr("text"), w.secrets);
    w.logger.attr("debug")(py::str("Ping failed: ") + status + py::str(" - ") + text + py::str(" to ") +
                           py::str(w.info.attr("ping_url")));
    if (!w.shown) {
        w.shown = true;
        w.logger.attr("info")("App Deployment is not ready yet, waiting until it is ready.");
    }
    // The test comes before the increment at the end. The counter is 0 at the first failure and 11
    // at the twelfth, which logs the first progress message; it then restarts, so the next follow
    // at the 23rd and 34th.
    if (w.counter > waiting_msg_every) {
        w.counter = 0;
        w.logger.attr("info")(py::str("App deployment version did not get ready in ") +
                              py::str(py::int_(static_cast<long long>(w.total_sec))) + py::str(" seconds. Status ") +
                              status + py::str(": ") + text + py::str(".\nWill timeout in ") +
                              py::str(core_def("APP_UPLOAD_MAX_WAIT_FOR_READY_MIN")) + py::str(" minutes."));
    }
    ++w.counter;
}

// The limit of each read does not bound a host that trickles its answer: the
// whole answer must end within the wait's limit, and the last cycle's ping
// still has one ping's time.  An ok status is enough; its body is not read.
bool ping_ready(ReadyWait& w) {
    // With a limit of 300 seconds, a ping begun at second 100 must be fully answered by 300; one
    // begun at 299 gets max(300, 302), that is until 302.
    const double deadline = std::max(w.start + w.limit, monotonic_now() + ping_timeout_sec);
    py::object response = http_streamed("get", w.info.attr("ping_url"), w.settings, ping_timeout_sec);
    if (truthy(response.attr("ok"))) {
        // The streamed body is left unread, so the connection has to be released by hand.
        response.attr("close")();
        w.logger.attr("debug")(py::str("App deployment version is ready: ") + py::str(w.info.attr("ui_url")));
        return true;
    }
    // Must come before `note_failure`, which uses the response's text: the body is still on the
    // wire at this point, and fetching it there would not be bound by the deadline.
    read_answer_by(response, deadline);
    note_failure(w, response);
    return false;
}

Readiness wait_until_ready(ReadyWait& w) {
    // `total_sec` starts at 0, so the first cycle runs with any positive limit. With a limit of
    // 300, a cycle that measures 299 is followed by another, which may measure 304 and still pings
    // before the loop ends.
    while (w.total_sec < w.limit) {
        try {
            try {
                w.total_sec = monotonic_now() - w.start;
                if (ping_ready(w)) return Readiness::ready;
            } catch (py::error_already_set& e) {
                // KeyboardInterrupt derives from BaseException and not from Exception, so it
                // passes this handler and reaches the outer one, as does an interrupt during the
                // sleep. Ordinary errors, such as a refused connection or a missed deadline, are
                // logged and the wait goes on.
                if (!e.matches(PyExc_Exception)) throw;
                // Logging with exc_info looks for the exception Python is currently handling,
                // which a C++ catch does not set by itself; the scope has to last until the debug
                // call is done.
                HandledException scope(e);
                py::dict kw;
                kw["exc_info"] = py::bool_(true);
                w.logger.attr("debug")(
                    "Exception occurred while waiting for app deployment to be ready. Will continue trying", **kw);
            }
            // A ping that raised at once waits too, or a refusing host is pinged without pause.
            sleep_for(core_def("APP_UPLOAD_WAIT_BETWEEN_RETRIES_SEC"));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_KeyboardInterrupt)) throw;
            w.logger.attr("info")(interrupted);
            return Readiness::interrupted;
        }
    }
    return Readiness::not_ready;
}

// The positions in `a` follow the argument order declared for `upload_app_files` in `add_client`;
// a change there must be made here and in `upload` too.
py::object do_upload(py::handle self, Args& a) {
    py::object host_url = a[1], token = a[2], prefix = a[3], app_id = a[4], name = a[5], version = a[6],
               app_dir = a[7];
    py::object logger = self.attr("logger");
    py::dict kw;
    kw["original_host_url"] = host_url;
    kw["prefix"] = prefix;
    kw["app_name"] = name;
    kw["version_info"] = import_attr("halvoracore.console_records", "AppVersionInfo").attr("create_from_version")(version);
    kw["app_id"] = app_id;
    py::object info = self.attr("app_host_url_resolver").attr("resolve")(**kw);
    logger.attr("info")(py::str("Waiting for app deployment version to boot: ") + py::str(info.attr("ui_url")));
    py::object headers = self.attr("_get_header_dict")(token);
    py::tuple settings = proxy_settings();
    sleep_for(core_def("APP_UPLOAD_INITIAL_WAIT_SEC"));
    // Needs a name of its own: `wait` stores a bare handle to the tuple, and a temporary would be
    // gone before the first ping.
    py::tuple secrets = py::make_tuple(token);
    ReadyWait wait{logger, info, settings, secrets};
    Readiness state = wait_until_ready(wait);
    if (state == Readiness::interrupted) return py::make_tuple(py::none(), error_result(py::str(interrupted), py::none()));
    if (state == Readiness::not_ready)
        raise(PyExc_ConnectionError, "Timeout: App host (" + py::str(info.attr("ui_url")).cast<std::string>() +
                                         ")did not get ready ");
    // The folder is listed and read after the host has answered, so edits made during the wait are
    // uploaded, and an unreadable file shows up only now.
    py::dict files_map = self.attr("_create_uploading_files_dict")(app_dir);
    py::list files;
    for (auto item : files_map) {
        logger.attr("info")(py::str("Uploading ") + py::str(item.second));
        files.append(py::make_tuple(item.first, read_whole(item.second)));
    }
    UploadWords words{"App", "app", ": ", core_def("APP_UPLOAD_RETRY_COUNT"),
                      core_def("APP_UPLOAD_WAIT_BETWEEN_RETRIES_SEC")};
    return post_with_retries(logger, info.attr("upload_url"), headers, files, settings, info, words);
}

py::object upload(Args& a) {
    // `a[2]` is the token, the same secret that the ping log masks.
    py::object self = a[0];
    return guarded_upload(self.attr("logger"), "Error happened while trying to upload app files.",
                          py::make_tuple(a[2]), [&] { return do_upload(self, a); });
}

py::object get_app_config(Args& a) {
    py::object self = a[0], url = a[1];
    check(truthy(url), "Must provide API url");
    if (!truthy(py::str(url).attr("endswith")(meta_query))) url = py::str(url) + py::str(meta_query);
    py::object response = http("get", url, proxy_settings(), config_timeout_sec);
    py::object headers = response.attr("headers");
    // Both outcomes return the headers first; a refused request has None in place of the
    // configuration and the reason in the result.
    if (truthy(response.attr("ok"))) return py::make_tuple(headers, response.attr("json")(), success_result());
    py::object msg = py::str("Could not read app metadata for ") + py::str(url);
    return py::make_tuple(headers, py::none(), refused(self, response, msg));
}

}  // namespace

void add_client(py::module_& m) {
    ClassBuilder c(m, "AppHostClient");
    add_client_basics(c, init);
    c.method(Fn("upload_app_files").arg("self").arg("host_url", "str").arg("token", "str").arg("prefix", "str")
                 .arg("app_id", "int").arg("app_name", "str").arg("version", "str").arg("app_dir", "str")
                 .returns("Tuple[AppHostUrlInfo | None, OPResult]"),
             upload);
    // Registered as a method because `do_upload` calls it by this name through `self`.
    c.method(Fn("_create_uploading_files_dict").arg("self").arg("app_dir", "str").returns("dict"), files_dict);
    c.method(Fn("get_app_config").arg("self").arg("api_url", "str")
                 .returns("tuple[CaseInsensitiveDict | None, dict | None, OPResult]"),
             get_app_config);
    c.build();
}

}  // namespace hlv::app_hosting
