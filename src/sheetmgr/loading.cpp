// Loading data into the worksheet: a worksheet file, a local file, a frame in
// memory, or anything else through the manager's worker process.
#include <cmath>

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "sheetmgr/sheetmgr.hpp"

namespace hlv::sheetmgr {

namespace {

constexpr const char* kWireBase = "halvoracore.wire_base";

py::object home_dir() { return import_attr("os.path", "expanduser")("~"); }

std::string latency_class(long ms) {
    // Upper bounds are inclusive: 30 is "very fast", 31 "fast", 300 "slow" and 301 "very slow".
    if (ms <= 30) return "very fast";
    if (ms <= 50) return "fast";
    if (ms <= 100) return "medium";
    if (ms <= 300) return "slow";
    return "very slow";
}

}  // namespace

bool is_hlv_file(py::handle conn_conf) {
    // The flag is read only from these two connection kinds; for any other, None included, the
    // answer is false without touching the attribute.
    if (instance_of(conn_conf, kWireBase, "LocalFileConnConf") || instance_of(conn_conf, kWireBase, "WorkerFileConnConf")) {
        return py::bool_(conn_conf.attr("is_hlv_file"));
    }
    return false;
}

// Picks one of four routes (worksheet file, local file, frame in memory, worker), then handles the
// outcome in one place: success records the step and the elapsed time, failure only writes a log
// entry. The routes go through the instance's Python methods, so a subclass can replace them.
py::object load(py::handle self, py::handle conn_conf, py::handle eng_conf, py::handle encoding,
                py::handle estimated_row_count, py::handle pool) {
    bool local = instance_of(conn_conf, kWireBase, "LocalFileConnConf");
    bool in_memory = instance_of(conn_conf, kWireBase, "InMemoryConnConf");
    // Checked before the timer starts or a step is built. Unlike a failed load, which comes back
    // as a result, a missing worker is raised as an exception.
    if (!local && !in_memory && self.attr("node").is_none()) {
        std::string desc = conn_conf.is_none() ? "?" : text(conn_conf.attr("friendly_desc"));
        raise(PyExc_SystemError, "Need a Worker for connection: " + desc);
    }
    // Has to start before the routes run, as both the completion message and the latency entry for
    // a new worker process report time from this timer.
    self.attr("timer").attr("start")();
    py::dict params;
    params[step_param("CONN_CONF")] = conn_conf;
    if (!eng_conf.is_none()) params[step_param("NODE_ENG_CONF")] = eng_conf;
    // Built up front because the local and worker routes read their configuration from it, but it
    // joins step_list only after success, so a failed load adds no step.
    py::object step = import_attr("halvoracore.steps", "Step")(step_type("LOAD"), py::arg("step_params") = params);
    check(!conn_conf.is_none(), "");

    py::object result;
    // Tested before the plain local route, since a worksheet file on disk also has a
    // LocalFileConnConf and would otherwise be read as data.
    if (is_hlv_file(conn_conf)) {
        // None keeps a LOAD step from being added below and selects the messages that carry no
        // step name.
        step = py::none();
        result = self.attr("load_sheetdoc")(conn_conf);
    } else if (local) {
        result = self.attr("_load_from_local")(py::arg("load_step") = step, py::arg("encoding") = encoding,
                                               py::arg("estimated_row_count") = estimated_row_count);
    } else if (in_memory) {
        // Only the frame is handed over; the step is appended below, as for the other data routes.
        self.attr("load_df")(py::arg("df") = conn_conf.attr("df"));
        result = ok_result();
    } else {
        result = self.attr("_load_from_node")(py::arg("load_step") = step, py::arg("pool") = pool);
    }

    if (py::bool_(result.attr("success"))) {
        py::object msg;
        if (!step.is_none()) {
            sheet(self).attr("step_list").attr("append")(step);
            msg = py::str(step.attr("get_friendly_name")()) + py::str(" completed in ");
        } else {
            msg = py::str("Worksheet load completed in ");
        }
        msg = msg + seconds_text(self) + py::str(" seconds");
        // Replaces any message that the route itself put in the result, so caller and log show the
        // same text.
        result.attr("msg") = msg;
        self.attr("add_sys_log_loading_success")(msg);
    } else {
        // On failure the result keeps its own message. The step name is put in front only for the
        // log entry.
        py::object msg = result.attr("msg");
        py::object entry;
        if (msg.is_none()) entry = py::str(step.is_none() ? "?" : "");
        else if (!step.is_none()) entry = py::str(step.attr("get_friendly_name")()) + py::str(". ") + py::str(msg);
        else entry = py::str(msg);
        self.attr("add_sys_log_err")(entry);
    }
    return result;
}

py::object load_from_local(py::handle self, py::handle step, py::handle encoding, py::handle estimated_row_count) {
    return guarded("Error while loading file", "error", false, [&]() -> py::object {
        py::object conf = param(step, "CONN_CONF");
        check(instance_of(conf, kWireBase, "LocalFileConnConf") && !conf.attr("file_path").is_none(), "");
        py::str path(conf.attr("file_path"));
        if (py::bool_(path.attr("startswith")("~"))) {
            // Only the leading "~" is replaced, so "~/data.csv" becomes the home directory
            // followed by "/data.csv".
            path = py::str(home_dir() + path[py::slice(py::int_(1), py::none(), py::none())]);
            // Written back before the sampling settings are derived, so they and the configuration
            // both see the expanded path.
            conf.attr("file_path") = path;
        }
        py::object settings = import_attr("halvoracore.sampling", "SamplingSettings").attr("create_from_conn_conf")(conf);
        py::object df;
        // A name ending in ".part" is read as CSV too. Sampling settings, encoding and the row
        // estimate apply to this branch only; other formats get just the path.
        if (py::bool_(path.attr("endswith")(py::make_tuple(".csv", ".part")))) {
            df = self.attr("disk_file").attr("load_csv")(py::arg("file_path") = path, py::arg("sampling_settings") = settings,
                                                         py::arg("encoding") = encoding,
                                                         py::arg("estimated_row_count") = estimated_row_count);
        } else {
            df = self.attr("disk_file").attr("load_non_csv")(path);
        }
        // No step is passed, because load records it once the whole operation has succeeded.
        self.attr("load_df")(py::arg("df") = df);
        return ok_result();
    });
}

py::object load_from_node(py::handle self, py::handle step, py::handle pool) {
    return guarded("Error while loading from Worker.", "error", false, [&]() -> py::object {
        py::object conn_conf = param(step, "CONN_CONF");
        py::object eng_conf = param(step, "NODE_ENG_CONF");
        py::object failed = self.attr("_create_node_socket_if_needed")(pool);
        // A worker process that could not be created ends the load with that result, and no
        // request is sent.
        if (!failed.is_none()) return failed;
        sheet(self);
        py::dict fields;
        fields["conn_conf"] = conn_conf;
        fields["eng_conf"] = eng_conf;
        py::object request = import_attr("halvoracore.wire_messages", "LoadRequest")(**fields);
        py::tuple reply = node_api().attr("get_df")(py::arg("request") = request,
                                                    py::arg("node_socket") = self.attr("node_socket"));
        // The reply holds the frame, its metadata and the result, in that order.
        py::object df = reply[0], result = reply[2];
        self.attr("df_meta") = reply[1];
        logger().attr("debug")(py::str("Received load request response. op_result: ") + py::str(result) +
                               py::str(" Meta: ") + py::str(self.attr("df_meta")));
        // Frame and metadata are each taken when present, whatever the success flag says. The
        // frame goes first, so update_df_meta runs with the new data in place.
        if (!df.is_none()) self.attr("load_df")(py::arg("df") = df);
        if (!self.attr("df_meta").is_none()) self.attr("update_df_meta")();
        // A reply without an id leaves the one from an earlier load standing.
        if (!result.attr("process_uuid").is_none()) self.attr("process_uuid") = result.attr("process_uuid");
        if (!py::bool_(result.attr("success"))) {
            // load puts the step name in front of this text in the log, so an entry reads: step
            // name, request name, then the worker's own message.
            py::object msg = py::str(request.attr("name")) + py::str(" had an issue. Message: ") + py::str(result.attr("msg"));
            result.attr("msg") = msg;
            logger().attr("debug")(msg);
        }
        return result;
    });
}

// Returns None when a socket is ready, whether kept or new, and the failed result otherwise;
// callers must test for None, not for success.
py::object create_node_socket(py::handle self, py::handle pool) {
    if (!self.attr("node_socket").is_none()) return py::none();
    check(!self.attr("node").is_none(), "");
    py::tuple made = node_api().attr("create_process")(py::arg("node") = self.attr("node"), py::arg("pool") = pool);
    py::object result = made[2];
    if (py::bool_(result.attr("error"))) {
        result.attr("msg") = py::str("Could not get new process from Worker. Message :  ") + py::str(result.attr("msg"));
        // node_socket is still None here, so the next load tries to create a process again.
        return result;
    }
    self.attr("node_socket") = made[0];
    // Reached only when a process has just been created, so loads that reuse the socket add no
    // latency entry.
    if (!made[0].is_none()) self.attr("_append_latency_activity_log")(made[0]);
    return py::none();
}

void append_latency_log(py::handle self, py::handle socket) {
    double seconds = socket.attr("ping_last_result_sec").cast<double>();
    // Without a positive ping time there is nothing to report, and no entry is written.
    if (seconds <= 0.0) return;
    // Fractions are cut, not rounded: 0.0309 seconds becomes 30 milliseconds and still counts as
    // "very fast".
    long ms = static_cast<long>(std::trunc(seconds * 1000));
    py::object node = socket.attr("node");
    py::object msg = py::str("Created a dedicated Worker for this data tab in {} seconds.\nDNS: {} Instance id: {}"
                             "\nTested network connection quality, API latency is {} milliseconds ({}).")
                         .format(self.attr("timer").attr("seconds_passed")(), node.attr("dns_address"),
                                 node.attr("instance_id"), ms, latency_class(ms));
    self.attr("add_sys_log_success")(msg);
}

}  // namespace hlv::sheetmgr
