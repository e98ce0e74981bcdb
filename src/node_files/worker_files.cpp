// Writing a worker's certificates, key copy and SSH script, and removing its directory.
#include "node_files/instance_files.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv::node_files {

namespace {

constexpr int kOwnerReadWrite = 0600;
constexpr int kOwnerRead = 0400;
constexpr long kFirstBuildWithoutAclFix = 20000;

// An os.O_* flag, 0 where the platform has none (O_NOFOLLOW on Windows).
int os_flag(const char* name) { return py::getattr(py::module_::import("os"), name, py::int_(0)).cast<int>(); }

void write_and_close(py::handle file, py::handle data) {
    try {
        file.attr("write")(data);
    } catch (...) {
        file.attr("close")();
        throw;
    }
    file.attr("close")();
}

// Writes `data` into a file that is owner-only from its creation on, never
// through a link standing at the path.  An existing file is emptied and
// narrowed to owner-only before anything is written into it.
void write_owner_only(py::handle path, py::handle data, const char* mode) {
    const int flags = os_flag("O_WRONLY") | os_flag("O_CREAT") | os_flag("O_TRUNC") | os_flag("O_NOFOLLOW") |
                      os_flag("O_BINARY");
    py::object fd = os_attr("open")(path, flags, kOwnerReadWrite);
    py::object file;
    try {
        os_attr("chmod")(path, kOwnerReadWrite);
        file = os_attr("fdopen")(fd, mode);
    } catch (...) {
        os_attr("close")(fd);
        throw;
    }
    write_and_close(file, data);
}

long windows_build() { return hlv::import_attr("sys", "getwindowsversion")().attr("build").cast<long>(); }

std::string text_of(py::handle value) { return py::str(value).cast<std::string>(); }

bool matches(const char* pattern, py::handle text) {
    return !hlv::import_attr("re", "fullmatch")(pattern, text).is_none();
}

constexpr const char* kHostPattern = "[A-Za-z0-9._:-]+";

// The script is run by a shell: the worker's address and the key path must
// not be able to add commands to it.
void check_script_parts(py::handle dns, py::handle key_copy, bool windows) {
    if (!py::isinstance<py::str>(dns) || !matches(kHostPattern, dns)) {
        throw py::value_error("Not a valid worker address: " + py::repr(dns).cast<std::string>());
    }
    if (matches(windows ? "[^\"%\\r\\n]*" : "[^\"$`\\\\\\r\\n]*", key_copy)) return;
    throw py::value_error("The key path cannot stand in an ssh script: " + text_of(key_copy));
}

// The user's own ssh proxy text, else an option naming the proxy's host and
// port alone.  The settings' generic answer carries the proxy login inside
// the option, and a script on disk must never hold it.
std::string proxy_option(py::handle settings) {
    if (!settings.attr("proxy_enabled").cast<bool>()) return "";
    py::object custom = settings.attr("network__proxy_custom_ssh");
    if (py::bool_(custom)) return text_of(custom);
    try {
        py::tuple setup = settings.attr("_get_proxy_setup")();
        if (!py::bool_(setup[1])) return "";
        if (!matches(kHostPattern, setup[1]) || !matches("[0-9]+", setup[2])) {
            throw py::value_error("The proxy host or port cannot stand in an ssh script");
        }
        return "-o \"ProxyCommand=nc -X connect -x " + text_of(setup[1]) + ":" + text_of(setup[2]) + " %h %p\"";
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        hlv::HandledException scope(e);
        settings.attr("logger").attr("error")("Could not get proxy info", py::arg("exc_info") = true);
        return "";
    }
}

std::string ssh_command(py::handle self, py::handle uuid, py::handle dns, bool strict_host_checking, bool windows) {
    py::object key_copy = self.attr("_get_key_pair_pem_instance_full_path")(uuid);
    check_script_parts(dns, key_copy, windows);
    return std::string("ssh ") + (strict_host_checking ? "" : "-oStrictHostKeyChecking=no") + " -i \"" +
           text_of(key_copy) + "\" ubuntu@" + text_of(dns) + " " + proxy_option(self.attr("core_settings"));
}

}  // namespace

void save_certificates(py::handle self, py::handle uuid, py::handle srv_root_ca_pem, py::handle app_user_pem,
                       py::handle key_pair_full_path) {
    py::tuple paths = self.attr("get_certificate_full_paths")(uuid);
    write_owner_only(paths[0], srv_root_ca_pem, "w");
    write_owner_only(paths[1], app_user_pem, "w");
    py::object key_copy = self.attr("_get_key_pair_pem_instance_full_path")(uuid);
    // The key never lies in a file that others may read, not even for a moment:
    // the copy is born owner-only instead of taking the source's bits.
    py::object key = hlv::import_attr("pathlib", "Path")(key_pair_full_path).attr("read_bytes")();
    write_owner_only(key_copy, key, "wb");
    os_attr("chmod")(key_copy, kOwnerRead);
    if (is_windows() && windows_build() < kFirstBuildWithoutAclFix) {
        self.attr("_update_pem_perm_for_windows")(key_copy);
    }
}

py::object save_ssh_connection_file(py::handle self, py::handle uuid, py::handle dns, bool strict_host_checking,
                                    bool is_local_container) {
    const bool windows = is_windows();
    const std::string command =
        is_local_container ? text_of(self.attr("core_settings").attr("cnt_eng")) + " exec -it halvora /bin/bash"
                           : ssh_command(self, uuid, dns, strict_host_checking, windows);
    const char* name = windows ? "ssh_connect.cmd" : "ssh_connect.command";
    const std::string content = windows ? command : "#!/bin/bash\n" + command;
    py::object path = os_attr("path").attr("join")(self.attr("get_instance_dir")(uuid), name);
    if (os_attr("path").attr("lexists")(path).cast<bool>()) os_attr("remove")(path);
    // Exclusive creation: whatever appears at the path meanwhile is not written through.
    write_and_close(py::module_::import("builtins").attr("open")(path, "x"), py::str(content));
    return path;
}

void delete_instance_dir(py::handle self, py::handle uuid) {
    py::object dir = self.attr("get_instance_dir")(uuid);
    py::object logger = self.attr("logger");
    try {
        if (is_windows()) {
            self.attr("_update_pem_perm_for_windows_remove")(self.attr("_get_key_pair_pem_instance_full_path")(uuid));
        }
        // rmtree removes links it meets instead of descending through them.
        hlv::import_attr("shutil", "rmtree")(dir, py::arg("ignore_errors") = true);
        logger.attr("debug")("Deleted instance directory. instance uuid: " + text_of(uuid));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        hlv::HandledException scope(e);
        logger.attr("error")("Couldn't delete instance directory. instance uuid: " + text_of(uuid),
                             py::arg("exc_info") = true);
    }
}

}  // namespace hlv::node_files
