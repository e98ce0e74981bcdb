/*
 * Reads and stores the network settings and turns the proxy settings into URLs, environment
 * variables, arguments for requests and an ssh option. _get_proxy_setup yields user part, host and
 * port; get_proxy_conf_tuple joins them into two URLs, on which the environment and requests forms
 * build, while the ssh form uses the parts directly. These steps call each other through Python
 * attributes of self, so an override in a subclass takes effect. The host setter keeps the cached
 * _proxy_enabled flag in step. The URL and ssh builders log an Exception and give None values
 * instead of raising.
 */
#include "core_settings/settings.hpp"

namespace hlv::core_settings {

namespace {

constexpr const char* kNoPort = "No proxy port defined. Please update in settings or enter using core.conf file";
// Programs differ in which spelling they read, so both cases are set and removed together.
const char* const kProxyVariables[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy"};

py::object network_text(py::handle self, const char* key) {
    return guarded_read(self, "network", key, str_type(), py::none());
}

py::object environ() { return py::module_::import("os").attr("environ"); }

// Userinfo of a proxy URL: percent-encoded, so that any character of a user
// name or password still leaves the host where it belongs.
py::object url_quoted(py::handle text) {
    py::dict kw;
    // By default quote leaves "/" as it is, and a slash would end the host part of the URL too
    // early. With no exceptions, "p/w@1" becomes "p%2Fw%401".
    kw["safe"] = "";
    return py::module_::import("urllib.parse").attr("quote")(text, **kw);
}

// Only host-name or address characters and a numeric port reach the ssh
// command line, so a stored value can never run a command of its own.
void check_ssh_pieces(py::handle host, py::handle port) {
    py::object re = py::module_::import("re");
    // The whole text must match one of two forms: a name or IPv4 address, or an IPv6 address in
    // brackets such as [fe80::1]. Without brackets, its colons would run into the one before the
    // port.
    if (re.attr("fullmatch")(R"([A-Za-z0-9._\-]+|\[[0-9A-Fa-f:.]+\])", host).is_none()) {
        hlv::raise(PyExc_ValueError, "The proxy host holds characters that a host name or address cannot hold");
    }
    if (re.attr("fullmatch")("[0-9]+", port).is_none()) hlv::raise(PyExc_ValueError, "The proxy port must be a number");
}

// A piece of the ProxyCommand: quoted for the shell that runs it, and with
// ssh's own "%" tokens escaped.
std::string ssh_piece(py::handle text) {
    // shlex.quote turns an empty text into a pair of quotes, which would end up in front of the
    // host when there is no user part.
    if (py::len(text) == 0) return std::string();
    py::object quoted = py::module_::import("shlex").attr("quote")(text);
    // The userinfo is full of percent signs from url_quoted: "p%40ss" becomes "p%%40ss", which ssh
    // turns back into "p%40ss".
    return text_of(quoted.attr("replace")("%", "%%"));
}

void write_network_key(py::handle self, const char* property, const char* key, py::handle value) {
    compare_then_write(self, property, "network", key, value);
}

}  // namespace

py::object proxy_enabled(py::handle self) {
    // None means not worked out yet. The first read stores the answer, and later reads do not look
    // at the host again.
    if (self.attr("_proxy_enabled").is_none()) {
        py::object host = self.attr("network__proxy_host");
        self.attr("_proxy_enabled") = py::bool_(!host.is_none() && py::len(host) >= 3);
    }
    return self.attr("_proxy_enabled");
}

py::object proxy_host(py::handle self) { return network_text(self, "proxy_host"); }

void set_proxy_host(py::handle self, py::handle value) {
    if (unchanged(self, "network__proxy_host", value)) return;
    doc_set(self, py::str("network"), py::str("proxy_host"), value);
    save_of(self);
    // Comes after the save, so an exception from the steps above leaves the old flag. truthy goes
    // first because len() of None would raise; clearing the host thus gives False.
    self.attr("_proxy_enabled") = py::bool_(truthy(value) && py::len(value) >= 3);
}

py::object proxy_port(py::handle self) { return network_text(self, "proxy_port"); }
void set_proxy_port(py::handle self, py::handle value) {
    compare_then_save(self, "network__proxy_port", "network", "proxy_port", value);
}

py::object proxy_user(py::handle self) { return network_text(self, "proxy_user"); }
void set_proxy_user(py::handle self, py::handle value) {
    compare_then_save(self, "network__proxy_user", "network", "proxy_user", value);
}

py::object proxy_pwd(py::handle self) { return secret_setting(self, "network", "proxy_pwd", py::none()); }
void set_proxy_pwd(py::handle self, py::handle value) {
    set_secret_setting(self, "network__proxy_pwd", "network", "proxy_pwd", value);
}

py::object proxy_custom_ssh(py::handle self) { return network_text(self, "proxy_custom_ssh"); }
void set_proxy_custom_ssh(py::handle self, py::handle value) {
    compare_then_save(self, "network__proxy_custom_ssh", "network", "proxy_custom_ssh", value);
}

py::object bypass_ssl_verification(py::handle self) {
    return guarded_read(self, "network", "bypass_ssl_verification", bool_type(), py::bool_(false));
}
void set_bypass_ssl_verification(py::handle self, py::handle value) {
    compare_then_save(self, "network__bypass_ssl_verification", "network", "bypass_ssl_verification", value);
}

// "auto" is settled once: local certificates are trusted except inside a
// Kubernetes pod, and the answer is written back to the file.
py::object trust_local_certificates(py::handle self) {
    // Read as text first, since "auto" is no boolean. The lower-casing lets "Auto" match too.
    py::object text = guarded_read(self, "network", "trust_local_certificates", str_type(), py::str("auto"));
    if (text.attr("lower")().equal(py::str("auto"))) {
        try {
            py::str resolved(environ().contains("KUBERNETES_SERVICE_HOST") ? "False" : "True");
            logger_of(self).attr("debug")("Defaulting network.trust_local_certificates Auto to " + text_of(resolved));
            doc_assign(self, py::str("network"), py::str("trust_local_certificates"), resolved);
            save_of(self);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            log_with_trace(logger_of(self), "error", "Could not update auto for network.trust_local_certificates", e);
        }
    }
    // Reads the setting again, now as a boolean, so a freshly stored answer and one set by hand
    // take the same path. This also runs when the update above failed and was logged.
    return guarded_read(self, "network", "trust_local_certificates", bool_type(), py::bool_(false));
}

void set_trust_local_certificates(py::handle self, py::handle value) {
    compare_then_save(self, "network__trust_local_certificates", "network", "trust_local_certificates", value);
}

py::object requests_proxy_settings(py::handle self) {
    // Worked out before the proxy test because both results carry it. The pair matches the proxies
    // and verify arguments of requests, so the bypass setting is inverted.
    py::bool_ verify(!py::bool_(self.attr("network__bypass_ssl_verification")));
    if (!py::bool_(self.attr("proxy_enabled"))) return py::make_tuple(py::none(), verify);
    py::tuple urls = self.attr("get_proxy_conf_tuple")();
    py::dict proxies;
    proxies["http"] = urls[0];
    proxies["https"] = urls[1];
    return py::make_tuple(proxies, verify);
}

py::object aws_custom_vpc(py::handle self) { return network_text(self, "aws_custom_vpc"); }
void set_aws_custom_vpc(py::handle self, py::handle value) {
    write_network_key(self, "network__aws_custom_vpc", "aws_custom_vpc", value);
}

py::object aws_custom_subnet(py::handle self) { return network_text(self, "aws_custom_subnet"); }
void set_aws_custom_subnet(py::handle self, py::handle value) {
    write_network_key(self, "network__aws_custom_subnet", "aws_custom_subnet", value);
}

// The source ranges that the workers' security group admits on SSH and 443.
py::object aws_ingress_cidrs(py::handle self) {
    // The fallback covers every IPv4 address. The property has no setter, so a narrower range has
    // to come from the stored configuration.
    return guarded_read(self, "network", "aws_ingress_cidrs", str_type(), py::str("0.0.0.0/0"));
}

void apply_proxy_settings(py::handle self, py::handle force_overwrite) {
    py::tuple urls = self.attr("get_proxy_conf_tuple")();
    py::object env = environ();
    // The first URL is None both when no host is set and when building the URLs failed. A forced
    // call clears the variables in either case.
    if (!py::bool_(urls[0])) {
        if (!truthy(force_overwrite)) return;
        for (const char* name : kProxyVariables) {
            // Deleting a name that os.environ does not hold raises KeyError.
            if (env.contains(name)) env.attr("__delitem__")(name);
        }
        return;
    }
    env["HTTP_PROXY"] = urls[0];
    env["http_proxy"] = urls[0];
    if (py::bool_(urls[1])) {
        env["HTTPS_PROXY"] = urls[1];
        env["https_proxy"] = urls[1];
    }
}

py::object proxy_setup(py::handle self) {
    py::object host = self.attr("network__proxy_host");
    if (host.is_none() || py::len(host) < 2) return py::make_tuple(py::none(), py::none(), py::none());
    if (host.contains("http")) host = host.attr("replace")("http://", "");
    if (host.contains("https")) host = host.attr("replace")("https://", "");
    py::object port = self.attr("network__proxy_port");
    if (port.is_none() || py::len(port) == 0) hlv::raise(PyExc_ValueError, kNoPort);
    py::object user_part = py::str("");
    py::object user = self.attr("network__proxy_user");
    // Credentials are used only when user and password both have at least two characters: "user1"
    // and "p@ss" give "user1:p%40ss@". Otherwise the user part stays empty and the proxy is used
    // without them.
    if (!user.is_none() && py::len(user) >= 2) {
        py::object password = self.attr("network__proxy_pwd");
        if (!password.is_none() && py::len(password) >= 2) {
            user_part = joined({url_quoted(user), py::str(":"), url_quoted(password), py::str("@")});
        } else {
            logger_of(self).attr("warning")("Proxy user defined without password. User will be ignored");
        }
    }
    return py::make_tuple(user_part, host, port);
}

py::object proxy_conf_tuple(py::handle self) {
    try {
        py::tuple setup = self.attr("_get_proxy_setup")();
        py::object host = setup[1];
        if (!py::bool_(host)) return py::make_tuple(py::none(), py::none());
        py::object body = joined({setup[0], host, py::str(":"), setup[2]});
        py::str https_tag(truthy(host[py::int_(0)].attr("isdigit")()) ? "http" : "https");
        return py::make_tuple(joined({py::str("http://"), body}), joined({https_tag, py::str("://"), body}));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        log_with_trace(logger_of(self), "error", "Could not get proxy info", e);
        return py::make_tuple(py::none(), py::none());
    }
}

py::object proxy_conf_for_ssh(py::handle self) {
    try {
        py::object custom = self.attr("network__proxy_custom_ssh");
        // A custom option wins and is returned as stored, without the checks and quoting below.
        if (py::bool_(custom)) return custom;
        py::tuple setup = self.attr("_get_proxy_setup")();
        if (!py::bool_(setup[1])) return py::none();
        // A ValueError from here is caught below, so a rejected host or port is logged and the
        // caller gets None instead of an option.
        check_ssh_pieces(setup[1], setup[2]);
        return py::str("-o \"ProxyCommand=nc -X connect -x " + ssh_piece(setup[0]) + ssh_piece(setup[1]) + ":" +
                       ssh_piece(setup[2]) + " %h %p\"");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        log_with_trace(logger_of(self), "error", "Could not get proxy info", e);
        return py::none();
    }
}

}  // namespace hlv::core_settings
