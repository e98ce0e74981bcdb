// The platform's credential store (the `keyring` package, imported when first
// needed).  Where no store is usable a secret is kept in this process only,
// in the module global `_session_secrets`, and never written anywhere.
#pragma once
#include "core_settings/pyhelp.hpp"

namespace hlv::core_settings {

// The name of the store entry of one key of one section.
std::string secret_entry(py::handle section, py::handle key);

// The stored secret, or None when there is none.
py::object secret_get(const std::string& entry);
// Stores a secret; `logger` is told, without the value, when it stays in memory.
void secret_set(py::handle logger, const std::string& entry, py::handle value);
void secret_delete(const std::string& entry);

}  // namespace hlv::core_settings
