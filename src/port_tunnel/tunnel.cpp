// One ssh local port forward: the command, the connection run on its own
// thread, and disconnecting.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "port_tunnel/port_tunnel.hpp"

namespace hlv::port_tunnel {

namespace {

constexpr const char* kFields[] = {"svc_name", "instance_id", "host_dns", "key_path", "remote_port", "local_port",
                                   "keep_alive", "open_browser"};
constexpr const char* kProxyMask = "<proxy options>";

py::object logger(py::handle self) { return self.attr("logger"); }

// The ssh options of the proxy: the user's own text, split as a shell would
// split it, else one ProxyCommand naming the proxy's host and port alone.
// The proxy login never reaches a command line.
py::list proxy_arguments(py::handle settings) {
    py::list args;
    if (!settings.attr("proxy_enabled").cast<bool>()) return args;
    py::object custom = settings.attr("network__proxy_custom_ssh");
    if (py::bool_(custom)) return py::module_::import("shlex").attr("split")(custom);
    try {
        py::tuple setup = settings.attr("_get_proxy_setup")();
        if (!py::bool_(setup[1])) return args;
        args.append("-o");
        args.append(py::str("ProxyCommand=nc -X connect -x {}:{} %h %p").format(setup[1], setup[2]));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        hlv::HandledException scope(e);
        settings.attr("logger").attr("error")("Could not get proxy info", py::arg("exc_info") = true);
        return py::list();
    }
    return args;
}

py::list ssh_command(py::handle self, bool compress) {
    py::list command;
    command.append("ssh");
    command.append("-N");
    if (compress) command.append("-C");
    command.append("-L");
    command.append(py::str("{}:localhost:{}").format(self.attr("local_port"), self.attr("remote_port")));
    command.append(py::str("ubuntu@{}").format(self.attr("host_dns")));
    for (const char* arg : {"-o", "StrictHostKeyChecking=accept-new", "-i"}) command.append(arg);
    command.append(self.attr("key_path"));
    py::list shown = command.attr("copy")();
    py::list proxy = proxy_arguments(self.attr("core_settings"));
    for (py::handle arg : proxy) command.append(arg);
    if (py::len(proxy) > 0) shown.append(kProxyMask);
    logger(self).attr("debug")(py::str("Opening SStunnel using command:") + py::str(" ").attr("join")(shown));
    return command;
}

std::string decoded(py::handle output) {
    return py::str(output.attr("decode")("utf-8", "replace")).cast<std::string>();
}

}  // namespace

void init_tunnel(py::handle self, const py::object* args) {
    self.attr("ssh_proc") = py::none();
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
        if (i == 7) self.attr("keep_alive_thread_working") = false;
        self.attr(kFields[i]) = args[i];
    }
    self.attr("ssh_conn_str") = ssh_command(self, py::bool_(args[8]));
    self.attr("is_http_connection") = py::none();
    self.attr("healthy_connection") = py::none();
    self.attr("start_disconnect") = false;
    self.attr("std_out") = py::bytes("");
    self.attr("std_err") = py::bytes("");
}

// A disconnect asked for before connect is cleared here, on the caller's
// thread, so that one asked for while the run starts up is never lost.  The
// keep-alive flag is set before its thread starts: one loop per tunnel.
void connect(py::handle self) {
    self.attr("start_disconnect") = false;
    start_daemon(self.attr("_connect_worker"));
    if (py::bool_(self.attr("keep_alive")) && !py::bool_(self.attr("keep_alive_thread_working"))) {
        logger(self).attr("debug")("Keeping tcp tunnel alive");
        self.attr("keep_alive_thread_working") = true;
        start_daemon(self.attr("_keep_alive_async"));
    }
    if (py::bool_(self.attr("open_browser"))) {
        py::module_::import("webbrowser").attr("open_new_tab")(py::str("http://localhost:{}/").format(self.attr("local_port")));
    }
}

void connect_worker(py::handle self) {
    logger(self).attr("debug")("Connecting to TCP tunnel");
    py::object subprocess = py::module_::import("subprocess");
    py::object proc;
    try {
        proc = subprocess.attr("Popen")(self.attr("ssh_conn_str"), py::arg("stdout") = subprocess.attr("PIPE"),
                                        py::arg("stderr") = subprocess.attr("PIPE"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        hlv::HandledException scope(e);
        logger(self).attr("debug")("Could not start the ssh client", py::arg("exc_info") = true);
        return;
    }
    self.attr("ssh_proc") = proc;
    // A disconnect that came while ssh was starting finds no process to kill.
    if (py::bool_(self.attr("start_disconnect"))) proc.attr("kill")();
    py::tuple outputs = proc.attr("communicate")();
    self.attr("std_out") = outputs[0];
    self.attr("std_err") = outputs[1];
    logger(self).attr("debug")("Stopped TCP tunnel. std_out:" + decoded(outputs[0]) + " std_err:" + decoded(outputs[1]));
}

void disconnect(py::handle self) {
    try {
        self.attr("start_disconnect") = true;
        py::object proc = self.attr("ssh_proc");
        if (!proc.is_none()) proc.attr("kill")();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        hlv::HandledException scope(e);
        logger(self).attr("debug")("Could not disconnect tcp tunnel", py::arg("exc_info") = true);
    }
}

void destroy(py::handle self) {
    try {
        self.attr("disconnect")();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
}

}  // namespace hlv::port_tunnel
