// The keep-alive loop of one tunnel: test the forward every few seconds,
// restart ssh when it stops answering, give up after two minutes without a
// healthy test (a tunnel never healthy is retried until disconnected).
#include "port_tunnel/port_tunnel.hpp"

namespace hlv::port_tunnel {

namespace {

constexpr double kDetectHttpAfterSec = 3;

bool flag(py::handle self, const char* name) { return py::bool_(self.attr(name)); }

}  // namespace

// Runs until `start_disconnect` is seen at the top of a pass or the tunnel has been unhealthy for
// too long. Each pass tests, repairs if needed, checks the limit and then sleeps, so a disconnect
// may take a whole pass to be noticed.
void keep_alive(py::handle self) {
    py::object logger = self.attr("logger");
    // None means that the kind of connection is still unknown; a value set beforehand skips both
    // the pause and the test.
    if (self.attr("is_http_connection").is_none()) {
        clock().attr("sleep")(kDetectHttpAfterSec);
        self.attr("is_http_connection") = py::bool_(self.attr("test_http_connection")());
        if (flag(self, "is_http_connection")) logger.attr("debug")("HTTP connection detected");
    }
    self.attr("keep_alive_thread_working") = true;
    const long http_every = core_def("TEST_TUNNEL_HTTP_CONNECTION_NTH_TIME").cast<long>();
    const double give_up_after = core_def("TRY_RECONNECTING_FOR_SEC").cast<double>();
    long passes = 0;
    py::object last_healthy = py::none();
    while (true) {
        if (flag(self, "start_disconnect")) {
            self.attr("keep_alive_thread_working") = false;
            return;
        }
        self.attr("healthy_connection") = py::bool_(self.attr("test_tcp_connection")());
        // The TCP test runs on every pass, the HTTP test only now and then. With `http_every` at 5
        // it first runs on the sixth pass and then on every fifth. If TCP fails on a pass that is
        // due, the count stays and HTTP follows on the next healthy one.
        if (flag(self, "healthy_connection") && flag(self, "is_http_connection") && passes >= http_every) {
            passes = 0;
            self.attr("healthy_connection") = py::bool_(self.attr("test_http_connection")());
        }
        if (flag(self, "healthy_connection")) {
            last_healthy = clock().attr("time")();
        } else {
            logger.attr("debug")("Connection issue detected");
            py::object proc = self.attr("ssh_proc");
            if (!proc.is_none()) proc.attr("kill")();
            // The flag is read again because a disconnect may have been asked for during the
            // tests, and ssh must not be started anew then.
            if (!flag(self, "start_disconnect")) self.attr("_connect_worker")();
        }
        // A healthy pass has just renewed `last_healthy`, so only an unbroken run of failures gets
        // over the limit.
        if (!last_healthy.is_none() &&
            py::float_(clock().attr("time")() - last_healthy).cast<double>() > give_up_after) {
            logger.attr("debug")(py::str("Cannot reconnect tcp tunnel {} for {} seconds. Giving up")
                                     .format(self.attr("svc_name"), core_def("TRY_RECONNECTING_FOR_SEC")));
            return;
        }
        ++passes;
        clock().attr("sleep")(core_def("TEST_TUNNEL_CONNECTION_SEC"));
    }
}

}  // namespace hlv::port_tunnel
