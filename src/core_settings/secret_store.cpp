#include "core_settings/secret_store.hpp"

namespace hlv::core_settings {

namespace {

constexpr const char* kService = "halvoracore";

py::dict session_secrets() { return module_global("_session_secrets"); }

py::object keyring() { return py::module_::import("keyring"); }

}  // namespace

std::string secret_entry(py::handle section, py::handle key) { return text_of(section) + "/" + text_of(key); }

py::object secret_get(const std::string& entry) {
    py::dict kept = session_secrets();
    if (kept.contains(entry)) return kept[py::str(entry)];
    return or_fallback([&] { return keyring().attr("get_password")(kService, entry); }, py::none());
}

void secret_set(py::handle logger, const std::string& entry, py::handle value) {
    py::dict kept = session_secrets();
    try {
        keyring().attr("set_password")(kService, entry, value);
        kept.attr("pop")(entry, py::none());
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        kept[py::str(entry)] = value;
        logger.attr("warning")("The credential store is not available (" +
                               text_of(py::type::handle_of(e.value()).attr("__name__")) + "); " + entry +
                               " is kept for this session only");
    }
}

void secret_delete(const std::string& entry) {
    session_secrets().attr("pop")(entry, py::none());
    or_fallback([&] { return keyring().attr("delete_password")(kService, entry); }, py::none());
}

}  // namespace hlv::core_settings
