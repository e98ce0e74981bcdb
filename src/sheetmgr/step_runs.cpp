// Steps run here through the step runner, or sent to the worker process, and
// the model token a prediction step needs before it runs here.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "sheetmgr/sheetmgr.hpp"

namespace hlv::sheetmgr {

namespace {

py::object console_region_for(const py::object& authority) {
    py::object regions = import_attr("halvoracore.cloud_model", "CloudRegions").attr("get_k8s_regions")();
    for (py::handle region : regions) {
        // The whole authority is compared as text, port included: a URL at "host:8443" does not
        // match a region whose host_dns is "host". The first match wins, and None means no region
        // fits.
        if (py::str(region.attr("k8s_config").attr("host_dns")).equal(authority)) {
            return py::reinterpret_borrow<py::object>(region);
        }
    }
    return py::none();
}

py::object error_result(const py::object& msg) {
    py::dict kw;
    kw["error"] = true;
    kw["msg"] = msg;
    return op_result(kw);
}

}  // namespace

// Returns the step, the same object and possibly changed in place, with a result. Missing
// parameters raise, while an unknown region or a refused token comes back as an unsuccessful
// result. run_step deals with both.
py::tuple handle_auth(py::handle step) {
    py::object same = py::reinterpret_borrow<py::object>(step);
    if (!step_type("PREDICT_API").equal(step.attr("step_type"))) return py::make_tuple(same, ok_result());
    // A token entry that holds None counts as missing, so a token is still requested.
    if (!param(step, "PREDICT_API_TOKEN").is_none()) return py::make_tuple(same, ok_result());
    check(has_param(step, "PREDICT_API_MODEL_ID"), "Either a api token or model id must be provided");
    check(has_param(step, "PREDICT_API_URL"), "Predict api url must be provided");
    py::object url = param(step, "PREDICT_API_URL");
    py::object authority = import_attr("urllib.parse", "urlsplit")(url).attr("netloc");
    check(py::len(authority) > 0, "Could not locate predict api dns");
    // The id may be a number or its text. has_param only proves that the key exists, so an id of
    // None gets this far and makes int() raise.
    py::object model_id = import_attr("builtins", "int")(param(step, "PREDICT_API_MODEL_ID"));
    py::object region = console_region_for(py::str(authority));
    if (region.is_none()) {
        py::object msg = py::str("Unable to predict from url : ") + py::str(url) + py::str(" \nYou need to login for https://") +
                         py::str(authority) + py::str(" \nEnter your credentials from settings.");
        return py::make_tuple(same, error_result(msg));
    }
    py::dict by_region;
    by_region["region"] = region;
    py::object client = import_attr("halvoracore.k8s_console_api", "K8sConsoleClient")(**by_region);
    py::tuple answer = client.attr("get_model_token")(py::arg("model_id") = model_id, py::arg("upload") = false);
    py::object result = answer[1];
    // The answer is a pair of token and result. The token is used only if the result reports
    // success; otherwise the step stays unchanged and the console's result goes back to the
    // caller.
    if (!py::bool_(result.attr("success"))) return py::make_tuple(same, result);
    // Stored in the step itself, so the runner finds it there and a later run of the same step
    // takes the early return above.
    step.attr("step_params")[step_param("PREDICT_API_TOKEN")] = answer[0];
    return py::make_tuple(same, ok_result());
}

// Runs one step on the document's frame and reports through a result: an Exception in the body
// becomes an error result, while others, such as KeyboardInterrupt, pass through. Without a dpc a
// new TableopsC does the work.
py::object run_step(py::handle self, py::handle step, py::handle dpc, py::handle record_step) {
    try {
        py::object runner = dpc.is_none() ? import_attr("halvoracore.tableops", "TableopsC")()
                                          : py::reinterpret_borrow<py::object>(dpc);
        self.attr("timer").attr("start")();
        py::object doc = sheet(self);
        // The one-second pause gives another thread time to finish a reset, which removes df
        // before assigning the copy. If df is still missing, reading it below raises and the step
        // is reported as failed.
        if (!has_attr(doc, "df")) {
            logger().attr("warning")("Worksheet does not have df?");
            import_attr("time", "sleep")(1);
        }
        py::tuple auth = self.attr("_handle_auth")(step);
        if (!py::bool_(auth[1].attr("success"))) return auth[1];
        // The frame is replaced only once the runner has returned, and the step is recorded after
        // that. A step that raises is therefore not recorded, and df is not reassigned.
        doc.attr("df") = runner.attr("run_step")(doc.attr("df"), step);
        if (truth(record_step)) doc.attr("step_list").attr("append")(step);
        py::object msg = py::str(step.attr("get_friendly_name")()) + py::str(" completed in ") + seconds_text(self) +
                         py::str(" seconds");
        return self.attr("success")(msg);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        HandledException scope(e);
        py::object msg = py::str(step.attr("get_friendly_name")()) + py::str(" failed (") + py::str(e.value()) +
                         py::str(")");
        // The traceback is fetched while the scope still holds the caught error as the one being
        // handled.
        py::object details = import_attr("halvoracore.core_types", "Err").attr("get_err_traceback")();
        return self.attr("error")(py::arg("msg") = msg, py::arg("details") = details);
    }
}

// A failed step does not stop the list, because run_step returns its error as a result. If the
// second of three steps fails, the third still runs, on the frame the first one left, and three
// results come back.
py::list run_step_list(py::handle self, py::handle steps, py::handle dpc, py::handle reset, py::handle record_step) {
    py::list results;
    try {
        if (truth(reset)) self.attr("reset_steps")();
        for (py::handle step : steps) {
            results.append(self.attr("run_step")(py::arg("step") = step, py::arg("dpc") = dpc,
                                                 py::arg("record_step") = record_step));
            // Refreshed after each step, as a step may change the columns or their values, and the
            // next step starts from the new frame.
            self.attr("refresh_col_view_stat")();
        }
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        HandledException scope(e);
        py::dict log_kw;
        log_kw["exc_info"] = true;
        logger().attr("error")("Could not run steps", **log_kw);
        py::dict kw;
        kw["error"] = true;
        kw["msg"] = "Could not run steps";
        kw["details"] = import_attr("halvoracore.core_types", "Err").attr("get_ex_details")(e.value());
        // Reached when the reset, the iteration or a refresh raises, which ends the run. The error
        // is added to the results so far: a refresh failing after the second of four steps gives
        // three results.
        results.append(op_result(kw));
    }
    return results;
}

py::object upload_model_files(py::handle self, py::handle model_conf_path) {
    py::dict by_path;
    by_path["model_conf_path"] = model_conf_path;
    py::object parser = import_attr("halvoracore.model_manifest", "ModelConfParser")(**by_path);
    py::dict kw;
    kw["client_path_list"] = parser.attr("get_model_artifact_list")();
    kw["node_path"] = core_def("NODE_MODEL_CACHE_PATH");
    kw["client_path_to_cut"] = py::none();
    kw["recursive"] = false;
    // Artifacts that have not changed are not sent again, so repeating the call for the same model
    // is cheap. Nothing is caught here: an error from the parser or the upload reaches the caller
    // as an exception.
    kw["skip_unmodified_files"] = true;
    kw["node_socket"] = self.attr("node_socket");
    node_api().attr("upload_files")(**kw);
    return ok_result();
}

py::object run_step_list_on_node(py::handle self, py::handle steps, py::handle reset) {
    py::list dicts;
    // Steps travel as their attribute dictionaries, the form steps_from_dict reads. The document's
    // own frame and step list are not touched here; the caller gets the node's result.
    for (py::handle step : steps) dicts.append(import_attr("builtins", "vars")(step));
    py::dict fields;
    fields["step_dict_list"] = dicts;
    fields["reset_steps"] = reset;
    py::object request = import_attr("halvoracore.wire_messages", "RunStepsRequest")(**fields);
    return node_api().attr("get_op_result")(py::arg("node_socket") = self.attr("node_socket"),
                                            py::arg("request") = request);
}

}  // namespace hlv::sheetmgr
