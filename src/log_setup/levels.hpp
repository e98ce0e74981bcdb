// Which level each logger gets: the stored default and per-module levels
// (environment first, then the level files), their parser and the level rule.
//
// Every operation takes the `LogManager` class and reads its constants and
// sibling operations from it at call time, as the Python class would.
#pragma once
#include "common/callable.hpp"

namespace hlv::log_setup {

// One stored value: where it lives in the environment and on disk.
struct StoredLevel {
    const char* env_name;
    const char* file_attr;  // the LogManager attribute holding the file path
    const char* fallback;
};

inline constexpr StoredLevel default_level{"HLV_LOG_LEVEL", "_default_log_level_file", "INFO"};
inline constexpr StoredLevel modules_level{"HLV_MODULES_LOG_LEVEL", "_modules_log_level_file", ""};

py::object read_stored(py::handle manager, const StoredLevel& stored);
void write_stored(py::handle manager, const StoredLevel& stored, py::handle value, bool write_disk_file);

// (custom level map, names not in `current_sys_modules`); malformed entries
// are reported on stderr and skipped.
py::tuple parse_modules_custom_log_levels(py::handle manager, py::object text, py::handle current_sys_modules);

py::object choose_log_level(py::handle manager, py::handle log_name, py::handle custom_log_levels,
                            py::handle default_log_level, bool is_system_module);

// The notebook entry: validates, stores, then reconfigures.
void set_logging_level(py::handle manager, py::handle log_level, py::handle modules_log_level);

}  // namespace hlv::log_setup
