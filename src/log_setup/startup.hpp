// What loading the module reads from the environment and prepares on disk.
#pragma once
#include "common/callable.hpp"

namespace hlv::log_setup {

// Python's truth of a value.
bool truthy(py::handle value);

// The variable's value, or None when it is unset.
py::object env_value(const char* name);

// File logging is off for any set value other than "false" in any case.
bool disables_file_logging(py::handle value);

// `HLV_INTERACTIVE` ("false" when unset), lower-cased, equals "true".
bool is_interactive();

// The home directory joined with ".halvora" and then `name` when given.
py::object per_user_path(const char* name = nullptr);

py::object join_path(py::handle dir, const char* name);

}  // namespace hlv::log_setup
