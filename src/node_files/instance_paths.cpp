/*
 * Turns a worker's uuid into paths below the instances directory and refuses a uuid that is not
 * one plain name. A file lookup runs through instance_file to instance_dir, which checks the uuid
 * and creates a missing directory, so merely asking for a path can change the disk. init has to
 * run first, because instance_dir reads the core_settings it stores on `self`.
 */
#include "node_files/instance_files.hpp"

#include "common/pyutil.hpp"

namespace hlv::node_files {

namespace {

py::object path_attr(const char* name) { return os_attr("path").attr(name); }

// The uuid names one directory inside the instances directory: a text that
// holds a separator or is "." or ".." would point the writes and the removal
// somewhere else.
void check_uuid(py::handle uuid) {
    if (py::isinstance<py::str>(uuid)) {
        const std::string text = uuid.cast<std::string>();
        // For "a/b" basename gives "b", which differs from the uuid, so control reaches the throw
        // below, as it does for a value that is no str.
        const bool plain = !text.empty() && text != "." && text != ".." && text.find('\0') == std::string::npos &&
                           path_attr("basename")(uuid).equal(uuid) &&
                           path_attr("normpath")(uuid).equal(uuid);
        if (plain) return;
    }
    throw py::value_error("Not a valid worker uuid: " + py::repr(uuid).cast<std::string>());
}

}  // namespace

py::object os_attr(const char* name) { return hlv::import_attr("os", name); }

bool is_windows() { return hlv::import_attr("halvoracore.util", "OSHelper").attr("is_windows")().cast<bool>(); }

void init(py::handle self) {
    self.attr("logger") = hlv::get_logger("CORE");
    self.attr("core_settings") = hlv::import_attr("halvoracore.core_settings", "CoreConf")();
}

py::object instance_dir(py::handle self, py::handle uuid) {
    py::object instances = self.attr("core_settings").attr("get_instances_dir")();
    check_uuid(uuid);
    py::object dir = path_attr("join")(instances, uuid);
    // lexists counts a dangling link as present, so makedirs is not tried over one.
    if (!path_attr("lexists")(dir).cast<bool>()) os_attr("makedirs")(dir);
    return dir;
}

py::object instance_file(py::handle self, py::handle uuid, const char* file_name) {
    return path_attr("join")(instance_dir(self, uuid), file_name);
}

py::tuple certificate_full_paths(py::handle self, py::handle uuid) {
    // Callers index the result: tls_options takes 0 as the CA file and 1 as the client
    // certificate, so the order must stay.
    py::object root_ca = self.attr("_get_srv_root_ca_pem_full_path")(uuid);
    py::object app_user = self.attr("_get_app_user_pem_full_path")(uuid);
    py::object key_copy = self.attr("_get_key_pair_pem_instance_full_path")(uuid);
    return py::make_tuple(root_ca, app_user, key_copy);
}

py::object key_pair_pem_content(py::handle self, py::handle uuid) {
    py::object key_copy = self.attr("_get_key_pair_pem_instance_full_path")(uuid);
    // A missing key copy gives None, yet the lookup above has already created the worker's
    // directory.
    if (!path_attr("lexists")(key_copy).cast<bool>()) return py::none();
    return hlv::import_attr("pathlib", "Path")(key_copy).attr("read_text")();
}

}  // namespace hlv::node_files
