#include "core_settings/secret_store.hpp"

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

// The file's entries; none when it is missing.  A link is not followed, and
// a file that cannot be read counts as empty, with a warning.
py::dict read_file(py::handle conf) {
    py::module_ os = os_module();
    py::object path = secrets_path(conf);
    py::object flags = py::object(os.attr("O_RDONLY")) | py::getattr(os, "O_NOFOLLOW", py::int_(0));
    try {
        py::object fd = os.attr("open")(path, flags);
        py::object file = os.attr("fdopen")(fd, "r", "encoding"_a = "utf-8");
        py::object text = file.attr("read")();
        file.attr("close")();
        py::object entries = json_loads(text);
        if (py::isinstance<py::dict>(entries)) return entries;
        logger_of(conf).attr("warning")("The secrets file " + text_of(path) + " holds no entries; it is not read");
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_FileNotFoundError)) return py::dict();
        if (!e.matches(PyExc_Exception)) throw;
        logger_of(conf).attr("warning")("The secrets file " + text_of(path) + " cannot be read (" +
                                        text_of(py::type::handle_of(e.value()).attr("__name__")) + ")");
    }
    return py::dict();
}

// The whole file written at once into a fresh owner-only file that replaces
// the old one (a link in its place is replaced, not followed), in an
// owner-only folder; no file at all once it holds no entry.
void write_file(py::handle conf, const py::dict& entries) {
    py::module_ os = os_module();
    py::object path = secrets_path(conf);
    if (py::len(entries) == 0) {
        if (os.attr("path").attr("lexists")(path).cast<bool>()) os.attr("unlink")(path);
        return;
    }
    py::object folder = conf.attr("get_config_dir")();
    if (!os.attr("path").attr("exists")(folder).cast<bool>()) conf.attr("create_config_dir")();
    if (py::str(os.attr("name")).equal(py::str("posix"))) os.attr("chmod")(folder, 0700);
    replace_file(path, json_dumps(entries));
}

// Once a process for each file: where the secrets went instead.
void note_file(py::handle conf, py::error_already_set& cause) {
    py::object path = secrets_path(conf);
    py::set noted = module_global("_secrets_files_noted");
    if (noted.contains(path)) return;
    noted.add(path);
    logger_of(conf).attr("warning")("The credential store is not available (" +
                                    text_of(py::type::handle_of(cause.value()).attr("__name__")) +
                                    "); secrets are kept in the owner-only file " + text_of(path));
}

void drop_from_file(py::handle conf, const std::string& entry) {
    py::dict entries = read_file(conf);
    if (!entries.contains(entry)) return;
    entries.attr("pop")(entry);
    write_file(conf, entries);
}

}  // namespace

std::string secret_entry(py::handle section, py::handle key) { return text_of(section) + "/" + text_of(key); }

py::object secret_get(py::handle conf, const std::string& entry) {
    py::object secret = or_fallback([&] { return keyring().attr("get_password")(kService, entry); }, py::none());
    if (!secret.is_none()) return secret;
    return read_file(conf).attr("get")(entry);
}

void secret_set(py::handle conf, const std::string& entry, py::handle value) {
    try {
        keyring().attr("set_password")(kService, entry, value);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        py::dict entries = read_file(conf);
        entries[py::str(entry)] = value;
        write_file(conf, entries);
        note_file(conf, e);
        return;
    }
    // Kept by the keyring now: no older copy stays in the file.
    drop_from_file(conf, entry);
}

void secret_delete(py::handle conf, const std::string& entry) {
    or_fallback([&] { return keyring().attr("delete_password")(kService, entry); }, py::none());
    drop_from_file(conf, entry);
}

}  // namespace hlv::core_settings
