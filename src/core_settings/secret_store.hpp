// The platform's credential store: the `keyring` package (imported when
// first needed) where one of its backends works.  Headless servers, workers,
// containers and CI machines have none; there a secret goes to an owner-only
// file beside "core.conf", as widely used command-line tools keep theirs.
// The settings file itself never holds a secret.
#pragma once
#include "core_settings/pyhelp.hpp"

namespace hlv::core_settings {

// The name of the store entry of one key of one section.
std::string secret_entry(py::handle section, py::handle key);

// `conf` is the settings object whose folder holds the file.
// The stored secret, or None when there is none.
py::object secret_get(py::handle conf, const std::string& entry);
void secret_set(py::handle conf, const std::string& entry, py::handle value);
void secret_delete(py::handle conf, const std::string& entry);

}  // namespace hlv::core_settings
