// Building a model on the worker and waiting for it, registering the last
// build, and searching the worker's models.
#include "process_api/process.hpp"

namespace hlv::process_api {

namespace {

// Starts a model build on the worker, polls until it completes, and registers or searches models.
// The latest create-model reply is kept on the handle under this attribute; the status request,
// the configuration build_model returns and register_model all read it from there. Registration
// therefore concerns the last build made through the same handle, while find_model needs no
// earlier build.
constexpr const char* stored = "_Process__create_model_response";
constexpr int status_pause_sec = 20;
// Counts failures in a row, since a successful check sets the counter back to 0.
constexpr int tolerated_failed_checks = 3;

// The call name selects the node API function: get_response yields a reply that carries an
// op_result, get_op_result yields the result itself. The socket is read from the manager at each
// call.
py::object send(py::handle self, py::handle request, const char* call) {
    py::object socket = manager(self).attr("node_socket");
    return node_api().attr(call)(**kw({{"node_socket", socket}, {"request", py::reinterpret_borrow<py::object>(request)}}));
}

// Every create-model reply, status checks included, is kept for the registration.
py::object send_create(py::handle self, py::handle request) {
    py::object reply = send(self, request, "get_response");
    check(py::isinstance(reply, wire("CreateModelResponse")) && !reply.attr("op_result").is_none(), "");
    // Stored before success is looked at, so an unsuccessful reply replaces an earlier good one
    // and register_model then refuses.
    self.attr(stored) = reply;
    return reply;
}

py::object model_conf_of(py::handle reply) {
    py::object conf = reply.attr("model_conf");
    check(!conf.is_none(), "");
    return conf;
}

bool completed(py::handle reply) {
    return py::object(model_conf_of(reply).attr("state")).equal(core_def("MODEL_STATE_COMPLETED"));
}

[[noreturn]] void build_failed(py::handle reply) {
    raise_text(PyExc_SystemError, py::str("Could not build model.\n") + text(reply.attr("op_result").attr("msgs")));
}

[[noreturn]] void build_timed_out(long minutes) {
    raise(PyExc_TimeoutError,
          "AI Model building did not finish in " + std::to_string(minutes) +
              " minutes. Please do one or more of the following:\n"
              "- Increase time-out minutes by passing timeout_min=xxx parameter\n"
              "- Check model log files on Worker under ~/models/model_name/date/logs/*.log\n"
              "- Check model configuration and limit algorithms for complex problems to speed up training\n"
              "- Check training data to make sure it contains relevant and sufficient data\n");
}

double wall_clock() { return import_attr("time", "time")().cast<double>(); }

void wait_for_build(py::handle self, py::handle timeout_min) {
    // Built once from the configuration in the worker's first reply, not from the caller's, and
    // sent again at each poll.
    py::object status = wire("CreateModelRequest")(
        **kw({{"model_conf", model_conf_of(self.attr(stored))}, {"status_check", py::bool_(true)}}));
    int retries = 0;
    double start = wall_clock();
    while (true) {
        // The pause comes before the check, so a build not completed in the first reply takes at
        // least 20 seconds more.
        import_attr("time", "sleep")(status_pause_sec);
        py::object reply = send_create(self, status);
        if (!truthy(reply.attr("op_result").attr("success"))) {
            // Three failed checks in a row raise retries from 0 to 3 and are passed over; the
            // fourth finds 3 and raises with the worker's messages.
            if (retries >= tolerated_failed_checks) build_failed(reply);
            ++retries;
            continue;
        }
        retries = 0;
        if (completed(reply)) return;
        // Cut to whole minutes and compared strictly: with a limit of 10, a check at 10 minutes 59
        // seconds gives 10 and goes on, and one at 11 minutes raises. Failed checks skip this
        // test.
        long minutes = static_cast<long>((wall_clock() - start) / 60.0);
        if (py::int_(minutes) > timeout_min) build_timed_out(minutes);
    }
}

}  // namespace

py::object build_model(Args& a) {
    py::object self = a[0], config = a[1];
    log(self, "info", py::str("Starting to build AI model"));
    if (config.is_none()) raise(PyExc_ValueError, "Please provide a model configuration");
    config = json_value(config);
    if (!is_dict(config)) raise(PyExc_ValueError, "Wrong model config. Please provide a dict, json string or path to a json file");
    py::object model_conf = wire("ModelConfig").attr("load")(config);
    if (!truthy(model_conf)) raise(PyExc_ValueError, "Could not load model configuration");
    py::object reply = send_create(
        self, wire("CreateModelRequest")(**kw({{"model_conf", model_conf}, {"status_check", py::bool_(false)}})));
    if (!truthy(reply.attr("op_result").attr("success"))) build_failed(reply);
    if (!completed(reply)) wait_for_build(self, a[2]);
    log(self, "info", py::str("AI model build completed"));
    // Taken from the handle because reply is still the first answer; each status check has stored
    // a newer one.
    py::object built = model_conf_of(self.attr(stored));
    // Errors inside a completed build are logged and the configuration is still returned, but
    // register_model refuses such a build.
    if (truthy(built.attr("errors")))
        log(self, "info", py::str("Error occurred while building full-fledged model:\n") + text(built.attr("errors")));
    // Tested against None, so a score of 0 is logged too.
    if (!built.attr("score").is_none()) log(self, "info", py::str("Model score: ") + text(built.attr("score")));
    return built;
}

py::object register_model(Args& a) {
    py::object self = a[0];
    py::object reply = self.attr(stored);
    if (reply.is_none()) raise(PyExc_SystemError, "Cannot register model. There is no previously built AI model");
    py::object result = reply.attr("op_result");
    check(!result.is_none(), "");
    if (!truthy(result.attr("success")))
        raise(PyExc_SystemError, "Cannot register model. The latest AI model build was not successful");
    py::object conf = model_conf_of(reply);
    if (truthy(conf.attr("errors"))) raise(PyExc_SystemError, "Cannot register model. The latest AI model build had errors");
    log(self, "info", py::str("Registering last built AI model\n(Using mlflow database which was configured during model build)"));
    py::object outcome = send(self, wire("RegisterModelRequest")(**kw({{"model_dir", conf.attr("model_dir")}})), "get_op_result");
    // An unsuccessful answer from the worker is only logged, whereas the refusals above raise.
    if (truthy(outcome.attr("success"))) log(self, "info", py::str("AI model registered successfully"));
    else log(self, "info", py::str("Could not register AI model.\n") + text(outcome.attr("msgs")));
    return py::none();
}

py::object find_model(Args& a) {
    py::object request = wire("SearchModelsRequest")(
        **kw({{"filter_string_b64", base64_text(a[1])}, {"max_results", py::int_(100)}}));
    py::object reply = send(a[0], request, "get_response");
    py::object result = reply.attr("op_result");
    // None stands for a missing result, an unsuccessful search and a reply without results alike;
    // the attribute test keeps the last from raising.
    if (result.is_none() || !truthy(result.attr("success")) || !has_attr(reply, "model_search_results")) return py::none();
    return reply.attr("model_search_results");
}

}  // namespace hlv::process_api
