// The platform's credential store: the `keyring` package (imported when
// first needed) where one of its backends works.  Headless servers, workers,
// containers and CI machines have none; there a secret goes to an owner-only
// file beside "core.conf", as widely used command-line tools keep theirs.
// The settings file itself never holds a secret.
//
// The file is shared by every settings object, thread and process of the
// user: each change is one read-change-write under the lock file beside it,
// which reads the file again and changes only that call's entries, so
// writers of different entries both win.  A file that cannot be read is
// never written over: a get finds nothing in it (with a warning), a change
// that would have to go into it fails and leaves its bytes as they are.
#pragma once
#include "core_settings/pyhelp.hpp"

#include <vector>

namespace hlv::core_settings {

// The name of the store entry of one key of one section.
std::string secret_entry(py::handle section, py::handle key);

// One change: `value` stored under `entry`, or the entry removed when
// `value` is None.
struct SecretChange {
    std::string entry;
    py::object value;
};

// `conf` is the settings object whose folder holds the file.
// The stored secret, or None when there is none.
py::object secret_get(py::handle conf, const std::string& entry);
// Every change of one call, with one read-change-write of the file.
void secrets_apply(py::handle conf, const std::vector<SecretChange>& changes);
void secret_set(py::handle conf, const std::string& entry, py::handle value);
void secret_delete(py::handle conf, const std::string& entry);

}  // namespace hlv::core_settings
