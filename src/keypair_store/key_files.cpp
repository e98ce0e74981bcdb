/*
 * Finds, creates and deletes the private key files kept as <name>.pem in the key-pair folder.
 * latest_name_and_path tries three sources in order: the fixed worker key, a file in the folder
 * whose name has the current prefix, and a new key pair from the cloud, which write_key_file
 * saves. It returns a (name, path, result) tuple, with None for name and path when the cloud
 * refuses authorization, and raises SystemError when its tries run out. No state is held here: the
 * folder, logger, cloud manager and try limit are read from self.
 */
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "keypair_store/keypair_store.hpp"

namespace hlv::keypair_store {

namespace {

// A relative name, so its existence is tested in the working directory of the process, while the
// path handed back is the absolute kWorkerKeyPath.
constexpr const char* kWorkerKeyFile = "deploy_mgr2.pem";
constexpr const char* kWorkerKeyName = "deploy_mgr2";
constexpr const char* kWorkerKeyPath = "/home/ubuntu/.halvora/deploy_mgr2.pem";
// The leading zero makes these octal, as in chmod: 0400 is read for the owner alone, and writing
// 400 would set quite different bits.
constexpr int kOwnerRead = 0400;
constexpr int kOwnerReadWrite = 0600;
constexpr int kAllAccess = 0777;

py::module_ os() { return py::module_::import("os"); }
bool exists(py::handle path) { return os().attr("path").attr("exists")(path).cast<bool>(); }

py::object success() { return global("OPResult")(py::arg("success") = true); }

void debug(py::handle self, const py::object& message) { self.attr("logger").attr("debug")(message); }

// The key file is always a regular file inside the folder: a link found at the
// path (a dangling one is what sends the search on to the cloud) is removed, the
// file is opened without following links, created owner-only and narrowed to
// owner-read through its own descriptor, so no other file is ever written or changed.
void write_key_file(py::handle path, py::handle material) {
    py::module_ o = os();
    // islink() is true for a dangling link too, where exists() is false. unlink removes the link
    // itself and leaves its target alone.
    if (o.attr("path").attr("islink")(path).cast<bool>()) o.attr("unlink")(path);
    // O_NOFOLLOW covers the moment between the unlink and the open: a link that appears there
    // makes the open fail.
    py::object flags = o.attr("O_WRONLY") | o.attr("O_CREAT") | o.attr("O_TRUNC") | o.attr("O_NOFOLLOW");
    // The mode counts only when the file is created. One that already exists keeps its old mode
    // until the fchmod below.
    py::object fd = o.attr("open")(path, flags, kOwnerReadWrite);
    // The file object takes over the descriptor, so closing the file closes both, and fd must not
    // be closed separately.
    py::object file = py::module_::import("builtins").attr("open")(fd, "w");
    try {
        file.attr("write")(material);
        file.attr("flush")();
        // Permissions are checked when a file is opened, so making it read-only does not disturb
        // the descriptor still in use.
        o.attr("fchmod")(file.attr("fileno")(), kOwnerRead);
    } catch (py::error_already_set&) {
        file.attr("close")();
        throw;
    }
    file.attr("close")();
}

// (name, path, success) of this month's key file, or an empty tuple.
py::tuple found_key_pair(py::handle self, py::handle prefix) {
    py::object dir = self.attr("key_pairs_dir");
    // Python stores a class's double-underscore method under this mangled name, and from C++ it
    // has to be spelled out in full.
    py::object entry = global("KeyPairManager").attr("_KeyPairManager__get_file_which_starts_with")(dir, prefix);
    if (entry.is_none()) return py::tuple();
    py::object path = os().attr("path").attr("join")(dir, entry);
    // A folder listing also contains dangling links. exists() follows the link and says no, so the
    // caller goes on to create a key.
    if (!exists(path)) return py::tuple();
    debug(self, py::str("Using key_pair from full_path : ") + py::str(path));
    return py::make_tuple(entry.attr("replace")(".pem", ""), path, success());
}

bool is_unauthorized(py::handle result) {
    py::object code = result.attr("error_code");
    return !code.is_none() && code.equal(global("OPResultErrorCode").attr("UNAUTHORIZED_OPERATION"));
}

}  // namespace

// A name is one file of the key-pair folder: separators or a bare "." or ".."
// would put the key somewhere else.
py::object full_path(py::handle self, py::handle key_pair_name) {
    py::str name(key_pair_name);
    py::object path_mod = os().attr("path");
    // basename turns "a/b" into "b", which differs and is refused. It leaves ".", ".." and ""
    // unchanged, so those need their own tests.
    const bool plain = path_mod.attr("basename")(name).equal(name) && !name.equal(py::str(".")) &&
                       !name.equal(py::str("..")) && py::len(name) > 0;
    if (!plain) raise(PyExc_ValueError, "Key-pair name " + name.cast<std::string>() + " cannot name a key file");
    return path_mod.attr("join")(self.attr("key_pairs_dir"), name + py::str(".pem"));
}

// Returns the first match in listdir order, which Python leaves unspecified, so with several
// matches do not rely on which one comes back. Without a match it gives None.
py::object file_which_starts_with(py::handle folder_path, py::handle file_name_starts_with) {
    for (py::handle entry : os().attr("listdir")(folder_path)) {
        if (entry.attr("startswith")(file_name_starts_with).cast<bool>()) return py::reinterpret_borrow<py::object>(entry);
    }
    return py::none();
}

py::object latest_name_and_path(py::handle self, py::handle region, py::handle auth, py::handle username,
                                py::handle is_temp) {
    if (exists(py::str(kWorkerKeyFile))) return py::make_tuple(kWorkerKeyName, kWorkerKeyPath, success());
    py::object prefix = self.attr("_get_latest_key_pair_name_prefix")(region, username, is_temp);
    py::tuple found = found_key_pair(self, prefix);
    if (found.size() == 3) return found;
    py::object cls = global("KeyPairManager");
    py::object tries = self.attr("max_try_count");
    const long long max_tries = tries.cast<long long>();
    // Counts from 1 up to and including the limit, with a new name each time: a limit of 3 tries
    // 1, 2 and 3. A limit of 0 goes straight to the SystemError.
    for (long long count = 1; count <= max_tries; ++count) {
        py::object name = cls.attr("_create_key_pair_name_with_try_count")(prefix, count);
        py::tuple created(self.attr("_create_new_key_pair")(region, auth, name, username));
        py::object material = created[0], result = created[1];
        // A success without key material counts as a failed try, because there would be nothing to
        // save.
        if (result.attr("success").cast<bool>() && !material.is_none()) {
            py::object path = self.attr("_get_key_pair_full_path")(name);
            write_key_file(path, material);
            debug(self, py::str("Created key_pair and saved to full_path : ") + py::str(path));
            return py::make_tuple(name, path, success());
        }
        // Another name would not help against missing rights, so the loop ends here and hands the
        // cloud's result to the caller. Other failures go on to the next count.
        if (is_unauthorized(result)) return py::make_tuple(py::none(), py::none(), result);
    }
    raise(PyExc_SystemError, "Could not create a new key_pair. You already have " + py::str(tries).cast<std::string>() +
                                 " key_pairs being used");
}

void delete_key_pair(py::handle self, py::handle region, py::handle auth, py::handle key_pair_name) {
    // Worked out before anything is deleted, so a name that raises here leaves the cloud key in
    // place. The local file goes last and survives if the cloud call raises.
    py::object path = self.attr("_get_key_pair_full_path")(key_pair_name);
    self.attr("cloud_manager").attr("delete_key_pair")(region, auth, key_pair_name);
    debug(self, py::str("Deleted keypair from cloud : ") + py::str(key_pair_name));
    if (!exists(path)) return;
    // Windows refuses to remove a read-only file, and key files are saved owner-read. A failed
    // chmod is only logged, and the removal is still tried.
    if (import_attr("halvoracore.util", "OSHelper").attr("is_windows")().cast<bool>()) {
        try {
            os().attr("chmod")(path, kAllAccess);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_BaseException)) throw;
            HandledException scope(e);
            self.attr("logger").attr("warning")(py::str("Could not chmod ") + py::str(path),
                                                py::arg("exc_info") = true);
        }
    }
    os().attr("remove")(path);
    debug(self, py::str("Deleted keypair from local path : ") + py::str(path));
}

}  // namespace hlv::keypair_store
