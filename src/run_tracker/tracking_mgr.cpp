// MLFlowTrackingServerMgr: finds the region's experiment service through the
// console and hands its address and token to MLflow.  The token goes only
// into MLFLOW_TRACKING_TOKEN, never into a log line.
#include "common/callable.hpp"
#include "common/errors.hpp"
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"
#include "run_tracker/tracking.hpp"

namespace hlv::run_tracker {

namespace {

using namespace pybind11::literals;

// Without a client, one is made through `_create_k8s_client`, called on `self` so that a subclass
// can supply its own. A client passed in must be an instance of `K8sConsoleClient`.
py::object init(Args& a) {
    py::object self = a[0], client = a[1];
    if (client.is_none()) {
        client = self.attr("_create_k8s_client")();
    } else {
        py::object cls = import_attr("halvoracore.k8s_console_api", "K8sConsoleClient");
        check(py::isinstance(client, cls), "");
    }
    self.attr("k8s_console_api") = client;
    return py::none();
}

// Keeps the four-part shape of a successful reply, so callers can unpack either one; the last part
// tells why it failed.
py::object failed_settings(py::handle result) {
    return py::make_tuple(py::none(), py::none(), py::none(), result);
}

// Works in two steps: find the service by key or name, then ask for a token with the key of the
// service found. Success gives (url, token, name, result). An error in either step is logged and
// gives three Nones with that step's result.
py::object get_tracking_server_settings(Args& a) {
    py::object self = a[0], service_name = a[1], service_key = a[2];
    check(truthy(service_name) || truthy(service_key), "One of service_key or service_name must be provided");
    py::object logger = self.attr("logger"), console = self.attr("k8s_console_api");
    py::tuple found = console.attr("get_experiment_service")("service_key"_a = service_key,
                                                            "service_name"_a = service_name);
    py::object service = found[0], result = found[1];
    if (truthy(result.attr("error"))) {
        logger.attr("error")("Error getting external service key: " + text(service_key) + " name: " +
                             text(service_name) + ". \nMessage: " + text(result.attr("msgs")));
        return failed_settings(result);
    }
    // Past the error test a service must be present, since its key is read next.
    check(!service.is_none(), "");
    // The caller may have given only a name, so the token request uses the key from the service
    // record.
    py::object key = service.attr("key");
    logger.attr("debug")("Getting token for service key: " + text(key) + ".");
    py::tuple token_reply = console.attr("get_external_service_token")(key);
    py::object token = token_reply[0], token_result = token_reply[1];
    if (truthy(token_result.attr("error"))) {
        logger.attr("error")("Getting external service token failed. service_key: " + text(key) +
                             ". \nop_result success: " + text(token_result.attr("success")) + "\nmsg: " +
                             text(token_result.attr("msgs")));
        return failed_settings(token_result);
    }
    return py::make_tuple(service.attr("url"), token, service.attr("name"), token_result);
}

// Fetches the settings and, if they are good, changes the process-wide MLflow state: the tracking
// URI and the token variable. On failed settings it logs the status and leaves both untouched. The
// returned name is the one in the service record, so a caller who gave only a key learns the name;
// after failed settings it is None.
py::object connect(py::handle self, py::handle service_name, py::handle service_key) {
    py::object set_tracking_uri = mlflow_attr("mlflow", "set_tracking_uri");
    py::tuple settings =
        self.attr("get_tracking_server_settings")("service_name"_a = service_name, "service_key"_a = service_key);
    py::object url = settings[0], token = settings[1], name = settings[2], result = settings[3];
    if (truthy(result.attr("success"))) {
        // Both parts are required before either is applied, so a reply lacking one does not leave
        // MLflow half configured.
        check(truthy(url) && truthy(token), "");
        set_tracking_uri(url);
        import_attr("os", "environ")["MLFLOW_TRACKING_TOKEN"] = token;
        self.attr("logger").attr("debug")("Adding MLFlow Tracking URI: " + text(url));
    } else {
        self.attr("logger").attr("error")("Error while getting tracking server settings. \nmessage: " +
                                          text(result.attr("status")) + " - " + text(result.attr("msgs")) +
                                          " \nurl : " + text(url));
    }
    return name;
}

// Turns an ordinary Python exception from `connect` into a logged error and None, the same answer
// that failed settings give. `configure` can then treat both alike and use the local store.
// Exceptions outside the Exception family, such as KeyboardInterrupt, still reach the caller.
py::object connect_to_mlflow(Args& a) {
    try {
        return connect(a[0], a[1], a[2]);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        HandledException handled(e);
        a[0].attr("logger").attr("error")("Could not configure external experiment service", "exc_info"_a = true);
        return py::none();
    }
}

// Tries the remote service if a key or name is given, and otherwise, or when that yields no name,
// selects the local store. It returns (experiment id, service name, remote). For example, a
// reachable service "svc" with no experiment name gives (None, "svc", True); an unreachable one
// with an experiment name gives (id, None, False).
py::object configure(Args& a) {
    py::object self = a[0], service_name = a[1], service_key = a[2], experiment_name = a[3], username = a[4];
    bool remote = false;
    if (truthy(service_key) || truthy(service_name)) {
        service_name =
            self.attr("connect_to_mlflow")("service_name"_a = service_name, "service_key"_a = service_key);
        // A None name is the sign that the connection failed; the flag later decides how the
        // experiment is created.
        remote = !service_name.is_none();
    }
    if (!remote) {
        // Clears an empty text passed by the caller, so that a local result carries None as its
        // service name.
        service_name = py::none();
        use_local_store();
    }
    // Without an experiment name nothing is looked up or created, but the tracking target chosen
    // above stays in force.
    if (experiment_name.is_none()) return py::make_tuple(py::none(), service_name, remote);
    // Runs last because the look-up goes to whichever target was just selected.
    py::object id = ensure_experiment(self.attr("logger"), experiment_name, username, remote);
    return py::make_tuple(id, service_name, remote);
}

// Fixes the shared argument order: the name is item 1 and the key item 2 in the handlers.
// `configure` adds its own arguments after them, as items 3 and 4, so a change here shifts the
// indexes in each handler.
Fn with_service(const char* name) {
    return Fn(name).arg("self").arg("service_name", py::none(), "Optional[str]").arg("service_key", py::none(),
                                                                                      "Optional[str]");
}

}  // namespace

py::object bind_tracking_mgr(py::module_ m) {
    ClassBuilder c(m, "MLFlowTrackingServerMgr");
    // The logger sits on the class, so `experiments` can use it without creating a manager.
    c.attr("logger", get_logger("CORE"));
    c.method(Fn("__init__").arg("self").arg("k8s_console_api", py::none(), "Optional[K8sConsoleClient]"), init);
    // Static, since `init` calls it before the instance has its console client.
    c.static_method(Fn("_create_k8s_client").returns("K8sConsoleClient"), [](Args&) {
        return import_attr("halvoracore.k8s_console_api", "K8sConsoleClientFactory").attr("create_default")();
    });
    c.method(with_service("get_tracking_server_settings")
                 .returns("Tuple[Optional[str], Optional[str], Optional[str], OPResult]"),
             get_tracking_server_settings);
    c.method(with_service("connect_to_mlflow").returns("Optional[str]"), connect_to_mlflow);
    c.method(with_service("configure")
                 .arg("experiment_name", py::none(), "Optional[str]")
                 .arg("username", py::none(), "Optional[str]")
                 .returns("Tuple[Optional[str], Optional[str], bool]"),
             configure);
    return c.build();
}

}  // namespace hlv::run_tracker
