#include "core_settings/secret_store.hpp"

#include "common/file_lock.hpp"
#include "core_settings/store.hpp"

namespace hlv::core_settings {

namespace {

using namespace pybind11::literals;

constexpr const char* kService = "halvoracore";
constexpr const char* kFileName = "credentials.json";

py::object keyring() { return py::module_::import("keyring"); }
py::module_ os_module() { return py::module_::import("os"); }

py::object secrets_path(py::handle conf) {
    return os_module().attr("path").attr("join")(conf.attr("get_config_dir")(), kFileName);
}

std::string error_name(py::error_already_set& e) { return text_of(py::type::handle_of(e.value()).attr("__name__")); }

// What reading the file found.  `problem` is None when it was read (or is
// missing), else why it was not: "cannot be read (…)".  A link at the
// file's name is never followed: it is not the user's file and may be
// replaced.
struct FileState {
    py::dict entries;
    py::object problem = py::none();
    bool replaceable = false;
};

py::object read_text(py::handle path) {
    py::module_ os = os_module();
    py::object fd = os.attr("open")(path, py::object(os.attr("O_RDONLY")) | py::getattr(os, "O_NOFOLLOW", py::int_(0)));
    py::object file;
    try {
        file = os.attr("fdopen")(fd, "r", "encoding"_a = "utf-8");
    } catch (py::error_already_set&) {
        os.attr("close")(fd);
        throw;
    }
    try {
        py::object text = file.attr("read")();
        file.attr("close")();
        return text;
    } catch (py::error_already_set&) {
        file.attr("close")();
        throw;
    }
}

FileState read_state(py::handle path) {
    FileState state;
    try {
        py::object entries = json_loads(read_text(path));
        if (py::isinstance<py::dict>(entries)) {
            state.entries = entries;
        } else {
            state.problem = py::str("cannot be read (it holds a {}, not entries)")
                                .format(py::type::handle_of(entries).attr("__name__"));
        }
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_FileNotFoundError)) return state;
        if (!e.matches(PyExc_Exception)) throw;
        state.problem = py::str("cannot be read (" + error_name(e) + ")");
        state.replaceable = os_module().attr("path").attr("islink")(path).cast<bool>();
    }
    return state;
}

void warn_unread(py::handle conf, py::handle path, const FileState& state) {
    logger_of(conf).attr("warning")(py::str("The secrets file {} {}").format(hlv::path_text(path), state.problem));
}

[[noreturn]] void refuse_unread(py::handle path, const FileState& state) {
    py::str message = py::str("The secrets file {} {}, so no secret was written over it and the file is as it was. "
                              "Repair the file or move it away, then save again.")
                          .format(hlv::path_text(path), state.problem);
    PyErr_SetObject(PyExc_OSError, message.ptr());
    throw py::error_already_set();
}

// The entries read for a get: none from a file that cannot be read.
py::dict readable_entries(py::handle conf) {
    py::object path = secrets_path(conf);
    FileState state = read_state(path);
    if (!state.problem.is_none()) warn_unread(conf, path, state);
    return state.entries;
}

// The folder is owner-only, created with "core.conf" when it is missing.
void prepare_folder(py::handle conf) {
    py::module_ os = os_module();
    py::object folder = conf.attr("get_config_dir")();
    if (!os.attr("path").attr("exists")(folder).cast<bool>()) conf.attr("create_config_dir")();
    if (py::str(os.attr("name")).equal(py::str("posix"))) os.attr("chmod")(folder, 0700);
}

// The whole file written at once into a fresh owner-only file that replaces
// the old one; no file at all once it holds no entry.
void write_file(py::handle path, const py::dict& entries) {
    py::module_ os = os_module();
    if (py::len(entries) > 0) {
        replace_file(path, json_dumps(entries));
    } else if (os.attr("path").attr("lexists")(path).cast<bool>()) {
        os.attr("unlink")(path);
    }
}

// True when the entries changed.
bool apply_to(py::dict& entries, const std::vector<SecretChange>& changes) {
    bool changed = false;
    for (const SecretChange& change : changes) {
        py::str entry(change.entry);
        if (change.value.is_none()) {
            if (!entries.contains(entry)) continue;
            entries.attr("pop")(entry);
        } else {
            if (entries.contains(entry) && py::object(entries[entry]).equal(change.value)) continue;
            entries[entry] = change.value;
        }
        changed = true;
    }
    return changed;
}

// One read-change-write under the lock file.  Removing entries from a file
// that cannot be read is skipped with the warning of a get; storing one
// there fails.
void update_file(py::handle conf, const std::vector<SecretChange>& changes) {
    bool stores = false;
    for (const SecretChange& change : changes) stores = stores || !change.value.is_none();
    py::object path = secrets_path(conf);
    if (changes.empty() || (!stores && !os_module().attr("path").attr("lexists")(path).cast<bool>())) return;
    if (stores) prepare_folder(conf);
    hlv::FileLock lock(path + py::str(".lock"), module_global("_secrets_lock_timeout").cast<double>());
    FileState state = read_state(path);
    if (!state.problem.is_none() && !state.replaceable) {
        if (stores) refuse_unread(path, state);
        warn_unread(conf, path, state);
        return;
    }
    if (apply_to(state.entries, changes)) write_file(path, state.entries);
}

// Once a process for each file: where the secrets went instead.
void note_file(py::handle conf, const std::string& cause) {
    py::object path = secrets_path(conf);
    py::set noted = module_global("_secrets_files_noted");
    if (noted.contains(path)) return;
    noted.add(path);
    logger_of(conf).attr("warning")(
        py::str("The credential store is not available ({}); secrets are kept in the owner-only file {}")
            .format(cause, hlv::path_text(path)));
}

}  // namespace

std::string secret_entry(py::handle section, py::handle key) { return text_of(section) + "/" + text_of(key); }

py::object secret_get(py::handle conf, const std::string& entry) {
    py::object secret = or_fallback([&] { return keyring().attr("get_password")(kService, entry); }, py::none());
    if (!secret.is_none()) return secret;
    return readable_entries(conf).attr("get")(entry);
}

// A secret the keyring took leaves no older copy in the file; one it refused
// goes to the file.
void secrets_apply(py::handle conf, const std::vector<SecretChange>& changes) {
    std::vector<SecretChange> in_file;
    std::string unavailable;
    for (const SecretChange& change : changes) {
        if (change.value.is_none()) {
            or_fallback([&] { return keyring().attr("delete_password")(kService, change.entry); }, py::none());
            in_file.push_back(change);
            continue;
        }
        try {
            keyring().attr("set_password")(kService, change.entry, change.value);
            in_file.push_back({change.entry, py::none()});
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            unavailable = error_name(e);
            in_file.push_back(change);
        }
    }
    update_file(conf, in_file);
    if (!unavailable.empty()) note_file(conf, unavailable);
}

void secret_set(py::handle conf, const std::string& entry, py::handle value) {
    secrets_apply(conf, {{entry, py::reinterpret_borrow<py::object>(value)}});
}

void secret_delete(py::handle conf, const std::string& entry) { secrets_apply(conf, {{entry, py::none()}}); }

}  // namespace hlv::core_settings
