/*
 * Reads and writes single secret settings, with the credential store ahead of the settings file,
 * whose value is used only when the store has none.
 */
#include "core_settings/secret_store.hpp"
#include "core_settings/settings.hpp"

namespace hlv::core_settings {

py::object secret_setting(py::handle self, const char* section, const char* key, py::object fallback) {
    py::object secret = secret_get(self, secret_entry(py::str(section), py::str(key)));
    return secret.is_none() ? guarded_read(self, section, key, str_type(), std::move(fallback)) : secret;
}

void set_secret_setting(py::handle self, const char* property, const char* section, const char* key,
                        py::handle value) {
    if (unchanged(self, property, value)) return;
    // Stored before the file's copy is blanked, so a failure here leaves that copy readable.
    secret_set(self, secret_entry(py::str(section), py::str(key)), value);
    if (!has_option(self, section, key)) return;
    py::dict raw;
    // Raw reading skips interpolation, so a "%" in an old secret raises no error.
    raw["raw"] = true;
    if (py::len(self.attr("config").attr("get")(section, key, **raw)) > 0) {
        save_value_of(self, section, key, py::str(""));
    }
}

}  // namespace hlv::core_settings
