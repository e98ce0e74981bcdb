// Waiting for a new worker: an initial wait, state polls of the region's
// node list until the node runs, then pings until its service answers.
// Only a certificate failure here and an unreachable custom VPC reach the
// caller, as ConnectionError; every other ending is true or false.
#include "common/errors.hpp"
#include "node_api/api.hpp"

namespace hlv::node_api {

namespace {

constexpr double poll_sleep_sec = 3;
constexpr int ping_timeout_sec = 2;
// The node list is read again after pings 3, 6, 9 and so on, not after each one.
constexpr long reread_every_pings = 3;

long def_long(const char* name) { return core_def().attr(name).cast<long>(); }

py::object node_state(const char* name) { return import_attr("halvoracore.cloud_model", "NodeState").attr(name); }

bool has_state(py::handle node, const char* name) { return equal(node.attr("state"), node_state(name)); }

// Refreshes the region's list and finds the node in it, or None.
struct NodeLookup {
    py::object cloud, region, auth, username, instance_id;

    py::object operator()() const {
        // The refresh must come first, since get_node_list is then read for the current state. A
        // node not found gives None, which polling treats as not listed yet and pinging as gone.
        cloud.attr("refresh_node_list")(region, auth, username);
        for (py::handle node : cloud.attr("get_node_list")(region))
            if (equal(node.attr("instance_id"), instance_id)) return py::reinterpret_borrow<py::object>(node);
        return py::none();
    }
};

void initial_wait(py::handle logger, py::object seconds, bool cloud_provider_ready) {
    // None means the default from CoreDef. Zero or a negative number skips the wait, and so does
    // cloud_provider_ready, even when seconds are given.
    if (seconds.is_none()) seconds = core_def().attr("LAUNCHING_NODE_INITIAL_SLEEP_SEC");
    if (cloud_provider_ready || !greater(seconds, py::int_(0))) return;
    log_debug(logger, "Waiting " + text_of(seconds) + " secs for new Worker to be running");
    sleep_for(seconds.cast<double>());
}

// The running node, None when polling ran out, or false (the node is ending).
py::object poll_until_running(py::handle logger, const NodeLookup& lookup, double start_time) {
    // Three limits apply together: the number of polls, the time after which waiting is logged,
    // and the time after which TimeoutError is raised. Running out of polls returns None without
    // raising.
    const long max_polls = def_long("LAUNCHING_NODE_STATUS_CHECK_MAX_COUNT");
    const double log_after = core_def().attr("START_LOGGING_NODE_CONNECTION_ISSUES_AFTER_SECS").cast<double>();
    const double give_up = core_def().attr("TIMEOUT_NODE_CONNECTION_SECS").cast<double>();
    for (long polls = 0; polls < max_polls; ++polls) {
        py::object found = lookup();
        if (!found.is_none()) {
            if (has_state(found, "RUNNING")) {
                log_debug(logger, "New Worker is Running");
                return found;
            }
            // These three states may still lead to a running node, so polling goes on. A node in
            // another state is on its way out, and the wait ends at once.
            if (!has_state(found, "STARTING") && !has_state(found, "PENDING") &&
                !has_state(found, "CAPACITY_NOT_AVAILABLE")) {
                log_debug(logger, "Worker not starting, running, pending or capacity provisioning. User probably "
                                  "terminated/stopped before it became available");
                return py::bool_(false);
            }
        }
        // Measured from start_time, which the caller takes after the initial wait, so that wait
        // does not count towards the limits.
        double total_wait = monotonic() - start_time;
        if (total_wait >= log_after)
            log_debug(logger, "Waiting for " + text_of(py::float_(total_wait)) + " seconds for the Worker to start.. ");
        if (total_wait >= give_up) raise(PyExc_TimeoutError, "Waited for too long for the Worker to start. Timing out");
        sleep_for(poll_sleep_sec);
    }
    return py::none();
}

// Three endings are told apart by this pair: an answered ping has a successful op_result, a
// stopped node has None as node, and pings used up leave the node with the last failed result.
struct PingPhase {
    py::object node;                   // None once the node stopped running
    py::object op_result = py::none();  // of the last ping
};

PingPhase ping_until_answered(py::handle self, const NodeLookup& lookup, py::object node, bool& raise_exc) {
    py::object logger = self.attr("logger");
    const long max_pings = def_long("LAUNCHING_NODE_PING_CHECK_MAX_COUNT");
    const double ping_sleep = core_def().attr("LAUNCHING_NODE_PING_SLEEP_SEC").cast<double>();
    PingPhase phase{node};
    for (long pings = 1; pings <= max_pings; ++pings) {
        log_debug(logger, "Pinging new node. Ping request #" + std::to_string(pings));
        // Each ping gets a new socket, so it uses the node object from the latest lookup. The
        // short timeout keeps one silent worker from holding up the loop.
        py::object socket = web_socket_client()(phase.node, "client_timeout_sec"_a = ping_timeout_sec);
        py::object last_ping_sec;
        try {
            py::tuple pinged = self.attr("ping")("node_socket"_a = socket);
            last_ping_sec = pinged[0];
            phase.op_result = pinged[1];
        } catch (py::error_already_set& e) {
            // A ping that throws is treated like one that failed: it becomes an error result and
            // the loop goes on. The guard must be active here because both the log call and the
            // result ask for the current exception.
            HandledException handled(e);
            log_error(logger, "Could not ping.", true);
            last_ping_sec = py::int_(-1);
            phase.op_result = op_result_type()("error"_a = true, "exc_info"_a = true);
        }
        if (truthy(phase.op_result.attr("success"))) {
            log_debug(logger, "Pinged new node. Ping time: " + text_of(last_ping_sec));
            // wait_after_initial reads this flag to decide whether the worker was reached.
            phase.node.attr("ready") = py::bool_(true);
            return phase;
        }
        // The flag is up only around the check, so the ConnectionError for a bad certificate
        // reaches the caller. It goes down again so that a later error, such as a failed lookup,
        // is logged and turned into false.
        raise_exc = true;
        self.attr("_check_for_ping_err")(phase.op_result);
        raise_exc = false;
        sleep_for(ping_sleep);
        // Between lookups the state test below sees the node object already held. A worker stopped
        // after ping 1 may thus be noticed only after ping 3.
        if (pings % reread_every_pings == 0) phase.node = lookup();
        if (phase.node.is_none() || !has_state(phase.node, "RUNNING")) {
            log_info(logger, "Worker not running. user probably terminated/stopped before it became available");
            phase.node = py::none();
            return phase;
        }
    }
    return phase;
}

std::string custom_vpc_message(const std::string& private_dns) {
    return "Could not connect to the Worker.\nYou are using a custom VPC (Virtual Private Cloud) which doesn't have "
           "external access through a public DNS. Please make sure your computer has connectivity to this "
           "internal-only VPC, most likely through a VPN setup. If you need to disable custom VPC, please open "
           "settings/network dialog of the app, or update core.conf file directly.\nPrivate DNS address: " +
           private_dns + "\n";
}

// Joins polling and pinging and decides the outcome. True needs a node marked ready; false covers
// a node that ended and one that could not be reached.
bool wait_after_initial(py::handle self, const NodeLookup& lookup, bool& raise_exc) {
    py::object logger = self.attr("logger");
    py::object polled = poll_until_running(logger, lookup, monotonic());
    // Polling returns a node, None or false. The bool must be sorted out first, since the code
    // below reads attributes from whatever is not None.
    if (PyBool_Check(polled.ptr())) return false;
    py::object node = polled, op_result = py::none();
    std::string private_dns;
    if (!node.is_none()) {
        std::string dns = text_of(node.attr("dns_address"));
        // Kept before pinging starts, because the node may be replaced by a later lookup. Only an
        // address containing "internal" can lead to the VPC error.
        if (dns.find("internal") != std::string::npos) private_dns = dns;
        PingPhase phase = ping_until_answered(self, lookup, node, raise_exc);
        if (phase.node.is_none()) return false;
        node = phase.node;
        op_result = phase.op_result;
    }
    if (!node.is_none() && truthy(node.attr("ready"))) {
        lookup.cloud.attr("refresh_node_list")(lookup.region, lookup.auth, lookup.username);
        return true;
    }
    // Reached when the node never became ready. With a private address the flag is raised first,
    // so that the outer handler lets the error through.
    if (!private_dns.empty()) {
        raise_exc = true;
        raise(PyExc_ConnectionError, custom_vpc_message(private_dns));
    }
    // op_result is still None when polling ran out before a ping was made, and the message then
    // carries no details.
    log_error(logger, "Could not connect to Worker.\n" + (op_result.is_none() ? "" : text_of(op_result.attr("msgs"))));
    return false;
}

// self, region, instance_id, auth, username, initial_wait_secs, wait_until_cloud_provider_ready
py::object wait_until_node_to_be_ready(Args& a) {
    py::object self = a[0];
    initial_wait(self.attr("logger"), a[5], truthy(a[6]));
    // The fields are filled by position and not in the order of the arguments: instance_id is slot
    // 2 here but the last field of NodeLookup.
    NodeLookup lookup{self.attr("cloud_manager"), a[1], a[3], a[4], a[2]};
    bool raise_exc = false;
    try {
        return py::bool_(wait_after_initial(self, lookup, raise_exc));
    } catch (py::error_already_set& e) {
        // Without the flag an exception is logged and becomes false. That includes the
        // TimeoutError from polling.
        if (raise_exc) throw;
        HandledException handled(e);
        log_error(self.attr("logger"), "Could not reach node.", true);
        return py::bool_(false);
    }
}

py::object check_for_ping_err(Args& a) {
    std::string msgs = text_of(a[0].attr("msgs"));
    // Looks for the error name from Python's ssl module in the result's messages. Other failures
    // return None, and pinging goes on.
    if (msgs.find("CERTIFICATE_VERIFY_FAILED") == std::string::npos) return py::none();
    const bool mac = truthy(import_attr("halvoracore.util", "OSHelper").attr("is_mac")());
    raise(PyExc_ConnectionError,
          std::string("SSL certificate failure. You computer does not have up to date ssl certificates.\n\nYu can "
                      "install Python and then ") +
              (mac ? "run Install Certificates.command" : "Install SSL certificates"));
}

}  // namespace

void bind_wait_ready(ClassBuilder& c) {
    c.method(Fn("wait_until_node_to_be_ready")
                 .arg("self")
                 .arg("region", "CloudRegion")
                 .arg("instance_id", "str")
                 .arg("auth", py::none(), "Optional[CloudAuth]")
                 .arg("username", py::none(), "Optional[str]")
                 .arg("initial_wait_secs", py::none(), "Optional[int]")
                 .arg("wait_until_cloud_provider_ready", py::bool_(false), "bool")
                 .returns("bool"),
             wait_until_node_to_be_ready);
    c.static_method(Fn("_check_for_ping_err").arg("op_result", "OPResult"), check_for_ping_err);
}

}  // namespace hlv::node_api
