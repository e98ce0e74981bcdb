/*
 * Builds the dictionary that logging.config.dictConfig applies. build_base_conf lays down
 * formatters, handlers and an empty logger map; generate_log_conf_dict then fills that map with
 * one entry per library logger and per logging area. The levels come from LogManager's parser and
 * level rule, called through the class. configure_global_logger ties the steps together: skip
 * check, generation, application.
 */
#include "log_setup/conf_dict.hpp"

#include "common/pyutil.hpp"
#include "log_setup/startup.hpp"

namespace hlv::log_setup {

namespace {

constexpr const char* detailed_format =
    "%(levelname)s: %(name)s | %(module)s.%(funcName)s | %(process)d.%(thread)d | %(asctime)s | %(message)s";

constexpr const char* airflow_notice =
    "Skipping to configure custom logging since halvoracore is running inside Airflow. Please view halvoracore logs "
    "using Airflow UI or other Airflow aware logging system";

py::dict format_entry(const char* format) {
    py::dict entry;
    entry["format"] = format;
    return entry;
}

py::dict handlers(const BaseConf& base) {
    py::dict out;
    py::dict console;
    console["formatter"] = base.console_formatter;
    console["class"] = "logging.StreamHandler";
    console["stream"] = "ext://sys.stdout";
    // The keys "default" and "file" are the names that logger entries refer to in
    // generate_log_conf_dict, so both places must change together.
    out["default"] = console;
    if (!base.log_file.is_none()) {
        py::dict file;
        file["class"] = "logging.handlers.RotatingFileHandler";
        file["formatter"] = "detailed_formatter";
        file["filename"] = base.log_file;
        // 20 * 1024 * 1024 bytes per file; with three backups beside the current file, the logs
        // take about 80 MiB at most.
        file["maxBytes"] = 20971520;
        file["backupCount"] = 3;
        file["mode"] = "a";
        out["file"] = file;
    }
    return out;
}

void force_json_console(py::dict& conf) {
    try {
        // The handler map is shared with the base, so the forced formatter also holds for later
        // generations from that base. A base without these keys raises here, which is printed, and
        // generation goes on.
        conf["handlers"]["default"]["formatter"] = "json_formatter";
    } catch (py::error_already_set& e) {
        print_out("ERROR: Could not force formatter to json: " + py::str(e.value()).cast<std::string>());
    }
}

py::list library_logger_names(py::handle sys_modules, py::handle additional) {
    // A new list, so that extending it leaves LogManager's own _sys_modules unchanged.
    py::list names = py::module_::import("builtins").attr("list")(sys_modules);
    if (!additional.is_none() && truthy(additional)) names.attr("extend")(additional);
    return names;
}

py::list area_names(py::handle log_enum, py::handle additional_enum) {
    py::list names;
    for (py::handle member : log_enum) names.append(member.attr("value"));
    if (additional_enum.is_none()) return names;
    for (py::handle member : additional_enum) {
        py::object value = member.attr("value");
        if (!names.contains(value)) names.append(value);
    }
    return names;
}

}  // namespace

py::dict build_base_conf(const BaseConf& base) {
    py::dict formatters;
    formatters["default"] = format_entry("%(levelname)s: %(message)s");
    formatters["detailed_formatter"] = format_entry(detailed_format);
    py::dict json_entry;
    json_entry["()"] = base.json_formatter;
    formatters["json_formatter"] = json_entry;

    py::dict conf;
    conf["version"] = 1;
    // dictConfig would otherwise disable loggers that already exist and are not named in the
    // configuration.
    conf["disable_existing_loggers"] = false;
    conf["formatters"] = formatters;
    conf["handlers"] = handlers(base);
    conf["loggers"] = py::dict();
    return conf;
}

py::dict generate_log_conf_dict(py::module_ module, const ConfRequest& request) {
    py::object manager = module.attr("LogManager");
    py::object base = request.log_conf_base_dict.is_none() ? manager.attr("_log_conf_base_dict")
                                                           : request.log_conf_base_dict;
    // A shallow copy: the maps stay the base's own, so entries accumulate there.
    py::dict conf = py::module_::import("builtins").attr("dict")(base);
    if (request.force_json_formatter) force_json_console(conf);

    py::object sys_modules = manager.attr("_sys_modules");
    py::list libraries = library_logger_names(sys_modules, request.additional_sys_logs);
    // A None string makes the parser read the stored module levels instead.
    py::tuple parsed = manager.attr("parse_modules_custom_log_levels")(request.modules_custom_log_levels_str,
                                                                       sys_modules);
    py::object custom = parsed[0];
    // Names seen only in the custom levels need an entry too: "mylib:DEBUG" adds mylib to the
    // libraries, and its level is then found in custom.
    libraries.attr("extend")(parsed[1]);

    // This flag has to agree with the base: dictConfig rejects a logger that names a "file"
    // handler the base does not define.
    const bool file_logging = !truthy(module.attr("disable_file_logging"));
    py::object loggers = conf["loggers"];
    auto set_entries = [&](py::handle names, bool is_system_module) {
        for (py::handle name : names) {
            py::list handler_names;
            handler_names.append("default");
            if (file_logging) handler_names.append("file");
            py::dict entry;
            entry["handlers"] = handler_names;
            entry["level"] = manager.attr("_get_log_level")(name, custom, request.default_log_level, is_system_module);
            // Otherwise a record of halvora.core.sdk would also reach the handlers of halvora.core
            // and be written twice.
            entry["propagate"] = false;
            loggers[name] = entry;
        }
    };
    set_entries(libraries, true);
    // Areas come second and replace a library entry of the same name. An area listed in the custom
    // levels keeps its custom level, since that is looked up first in both passes.
    set_entries(area_names(module.attr("Log"), request.additional_log_enum), false);
    return conf;
}

bool skip_configuring() {
    try {
        py::object environ = py::module_::import("os").attr("environ");
        if (environ.contains("AIRFLOW_HOME") || environ.contains("AIRFLOW_CTX_DAG_ID")) {
            print_out(airflow_notice);
            return true;
        }
    } catch (py::error_already_set& e) {
        // A failed check counts as not being in Airflow, so configuring goes ahead.
        print_err("ERROR: Could not check to skip log conf. " + py::str(e.value()).cast<std::string>());
    }
    return false;
}

void configure_global_logger(py::handle manager, const py::dict& named) {
    if (truthy(manager.attr("skip_configuring")())) return;
    py::object conf = manager.attr("generate_log_conf_dict")(**named);
    py::module_::import("logging.config").attr("dictConfig")(conf);
}

}  // namespace hlv::log_setup
