// The logging configuration dictionary: the base built at load, each
// generation over it, and its application by logging.config.dictConfig.
#pragma once
#include "common/callable.hpp"

namespace hlv::log_setup {

struct BaseConf {
    py::object json_formatter;  // the JsonFormatter class, the "()" factory
    std::string console_formatter;
    py::object log_file;        // None when file logging is off
};

py::dict build_base_conf(const BaseConf& base);

// The arguments of `LogManager.generate_log_conf_dict`, as passed.
struct ConfRequest {
    py::object log_conf_base_dict, default_log_level, additional_sys_logs, additional_log_enum,
        modules_custom_log_levels_str;
    bool force_json_formatter = false;
};

// Reads `LogManager`, `Log` and `disable_file_logging` from the module.
py::dict generate_log_conf_dict(py::module_ module, const ConfRequest& request);

bool skip_configuring();

// Generates through `LogManager.generate_log_conf_dict(**named)` and applies it.
void configure_global_logger(py::handle manager, const py::dict& named);

}  // namespace hlv::log_setup
