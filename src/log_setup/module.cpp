// log_setup: the logging areas and the process-wide logging configuration.
#include "common/folder_write.hpp"
#include "common/pyclass.hpp"
#include "common/str_enum.hpp"
#include "log_setup/conf_dict.hpp"
#include "log_setup/json_formatter.hpp"
#include "log_setup/levels.hpp"
#include "log_setup/startup.hpp"

namespace py = pybind11;
using hlv::Args;
using hlv::Fn;
namespace ls = hlv::log_setup;

namespace {

// Deriving from logging.Formatter supplies formatException and a constructor that dictConfig can
// call; only format is replaced.
void bind_json_formatter(py::module_ m) {
    hlv::ClassBuilder c(m, "JsonFormatter", py::make_tuple(py::module_::import("logging").attr("Formatter")));
    c.method(Fn("format").arg("self").arg("record", "logging.LogRecord").returns("str"),
             [](Args& a) { return ls::format_json_record(a[0], a[1]); });
    c.build();
}

// The enum values are logger names. Their dots make the other areas children of halvora.core in
// the logging hierarchy.
void bind_log(py::module_ m) {
    py::object log = hlv::make_enum(m, "Log",
                                    {{"CORE", py::str("halvora.core")},
                                     {"SDK", py::str("halvora.core.sdk")},
                                     {"CLI", py::str("halvora.core.cli")},
                                     {"WEB_SOCKET", py::str("halvora.core.websocket")},
                                     {"ENGINES", py::str("halvora.core.engines")},
                                     {"AIRFLOW", py::str("halvora.core.airflow")},
                                     {"APPS", py::str("halvora.core.apps")},
                                     {"LLM_CHAT", py::str("halvora.core.llm_chat")},
                                     {"TEST", py::str("halvora.core.test")}},
                                    false);
    // str() of a member gives the logger name, "halvora.core.sdk" for SDK, in place of the enum's
    // own form.
    hlv::add_method(log, Fn("__str__").arg("self").returns("str"),
                    [](Args& a) -> py::object { return a[0].attr("value"); });
}

// Exposes the functions of levels.cpp as static methods. Those functions call one another back
// through these Python names, so renaming a method here also means changing the attr lookups in
// levels.cpp and conf_dict.cpp.
void add_level_operations(hlv::ClassBuilder& c, py::module_ m) {
    // The class is looked up on the module at each call, so a constant or method replaced on
    // LogManager takes effect at once.
    auto manager = [m]() -> py::object { return m.attr("LogManager"); };
    c.static_method(Fn("get_default_log_level").returns("str"),
                    [manager](Args&) { return ls::read_stored(manager(), ls::default_level); });
    // Leaving write_disk_file false still updates a level file that already exists; see
    // write_stored.
    c.static_method(Fn("set_default_log_level").arg("log_level", "str").arg("write_disk_file", py::bool_(false), "bool"),
                    [manager](Args& a) {
                        ls::write_stored(manager(), ls::default_level, a[0], ls::truthy(a[1]));
                        return py::none();
                    });
    c.static_method(Fn("get_modules_log_level").returns("str"),
                    [manager](Args&) { return ls::read_stored(manager(), ls::modules_level); });
    c.static_method(
        Fn("set_modules_log_level").arg("modules_log_level", "str").arg("write_disk_file", py::bool_(false), "bool"),
        [manager](Args& a) {
            ls::write_stored(manager(), ls::modules_level, a[0], ls::truthy(a[1]));
            return py::none();
        });
    c.static_method(Fn("parse_modules_custom_log_levels")
                        .arg("modules_custom_log_levels_str", "Optional[str]")
                        .arg("current_sys_modules", "List[str]")
                        .returns("Tuple[Dict[str, str], List[str]]"),
                    [manager](Args& a) -> py::object {
                        return ls::parse_modules_custom_log_levels(manager(), a[0], a[1]);
                    });
    // generate_log_conf_dict calls this once for each logger entry, with is_system_module true for
    // libraries and false for areas.
    c.static_method(Fn("_get_log_level")
                        .arg("log_name", "str")
                        .arg("custom_log_levels", "Dict[str, str]")
                        .arg("default_log_level", "Optional[str]")
                        .arg("is_system_module", "bool")
                        .returns("str"),
                    [manager](Args& a) {
                        return ls::choose_log_level(manager(), a[0], a[1], a[2], ls::truthy(a[3]));
                    });
}

// The six parameters of generate_log_conf_dict and configure_global_logger;
// the first five are required by the one and optional for the other.
Fn conf_params(Fn fn, bool optional) {
    // The order is a contract: the lambdas in add_conf_operations read these parameters by
    // position.
    const std::vector<std::pair<const char*, const char*>> params = {
        {"log_conf_base_dict", "Optional[dict]"},
        {"default_log_level", "Optional[str]"},
        {"additional_sys_logs", "Optional[List[str]]"},
        {"additional_log_enum", "Optional[Type[Enum]]"},
        {"modules_custom_log_levels_str", "Optional[str]"}};
    for (const auto& [name, annotation] : params) {
        if (optional) fn.arg(name, py::none(), annotation);
        else fn.arg(name, annotation);
    }
    // Added last, which makes it argument 5 for both operations.
    return std::move(fn.arg("force_json_formatter", py::bool_(false), "bool"));
}

void add_conf_operations(hlv::ClassBuilder& c, py::module_ m) {
    c.static_method(conf_params(Fn("generate_log_conf_dict").returns("dict"), false), [m](Args& a) -> py::object {
        // The braces fill ConfRequest in declaration order. Its first five fields share one type,
        // so the compiler would not notice a swap.
        return ls::generate_log_conf_dict(m, {a[0], a[1], a[2], a[3], a[4], ls::truthy(a[5])});
    });
    c.static_method(Fn("skip_configuring").returns("bool"),
                    [](Args&) -> py::object { return py::bool_(ls::skip_configuring()); });
    c.static_method(conf_params(Fn("configure_global_logger"), true), [m](Args& a) {
        // Must list the names in the order of conf_params and be at least as long, because the
        // loop below indexes it by argument position.
        const char* names[] = {"log_conf_base_dict", "default_log_level", "additional_sys_logs",
                               "additional_log_enum", "modules_custom_log_levels_str", "force_json_formatter"};
        py::dict named;
        // Every argument is passed on, even a None, because generate_log_conf_dict has no default
        // for its first five parameters.
        for (std::size_t i = 0; i < a.size(); ++i) named[names[i]] = a[i];
        ls::configure_global_logger(m.attr("LogManager"), named);
        return py::none();
    });
}

// Builds LogManager with its constants, paths and base configuration. It reads
// disable_file_logging and JsonFormatter from the module, so both must be set before this runs.
void bind_log_manager(py::module_ m) {
    hlv::ClassBuilder c(m, "LogManager");
    py::list levels;
    // set_logging_level accepts exactly these spellings and lists them in this order in its error.
    for (const char* level : {"DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"}) levels.append(level);
    c.attr("LOG_LEVELS", levels);
    py::list sys_modules;
    // These loggers get WARNING unless a custom level names them or "*" is given.
    for (const char* name : {"root", "requests", "urllib3", "urllib3.connectionpool", "botocore", "pyspark", "py4j"})
        sys_modules.append(name);
    c.attr("_sys_modules", sys_modules);
    // The home directory is expanded once, at load, so a later change to it does not move these
    // paths.
    py::object config_dir = ls::per_user_path();
    c.attr("_config_dir", config_dir);
    c.attr("_default_log_level_file", ls::per_user_path("log_level.conf"));
    c.attr("_modules_log_level_file", ls::per_user_path("modules_log_level.conf"));
    // The level variables ignored for holding no text, each said once.
    c.attr("_ignored_environment", py::set());
    py::object log_dir = ls::join_path(config_dir, "logs");
    c.attr("_log_dir", log_dir);

    const bool file_logging = !ls::truthy(m.attr("disable_file_logging"));
    // The folder has to exist before the configuration is applied, because RotatingFileHandler
    // opens its file when it is created.
    if (file_logging) hlv::make_folder(log_dir);

    const bool interactive = ls::is_interactive();
    // An interactive session gets plain "LEVEL: message" lines on the console, any other run gets
    // JSON.
    const std::string console_formatter = interactive ? "default" : "json_formatter";
    c.attr("_interactive", py::bool_(interactive));
    c.attr("_default_formatter", py::str(console_formatter));
    // Built once and kept on the class; a generation that is given no base of its own starts from
    // this one. With file logging off the path is None and no file handler is defined.
    c.attr("_log_conf_base_dict",
           ls::build_base_conf({m.attr("JsonFormatter"), console_formatter,
                                file_logging ? ls::join_path(log_dir, "halvora.log") : py::none()}));
    add_level_operations(c, m);
    add_conf_operations(c, m);
    c.build();
}

void bind_functions(py::module_ m) {
    // Takes a member of Log or of another enum, since it reads the value attribute; a plain string
    // raises AttributeError.
    m.attr("get_logger") = hlv::make_function(
        Fn("get_logger").arg("log", "Log").returns("logging.Logger").module("halvoracore.log_setup"),
        [](Args& a) { return py::module_::import("logging").attr("getLogger")(a[0].attr("value")); });
    // The empty default of modules_log_level counts as not given, so a call without arguments
    // raises ValueError.
    m.attr("set_logging_level") = hlv::make_function(
        Fn("set_logging_level")
            .arg("log_level", py::none(), "Optional[str]")
            .arg("modules_log_level", py::str(""), "str")
            .module("halvoracore.log_setup"),
        [m](Args& a) {
            ls::set_logging_level(m.attr("LogManager"), a[0], a[1]);
            return py::none();
        });
}

}  // namespace

// The order matters: the flag and JsonFormatter come before LogManager, which reads them, and Log
// must exist before the first configuration, which walks its members.
PYBIND11_MODULE(log_setup, m) {
    py::object disable_flag = ls::env_value("HLV_DISABLE_FILE_LOGGING");
    m.attr("disable_file_logging_str") = disable_flag;
    // Unset or "False" keeps file logging on; "0" turns it off.
    m.attr("disable_file_logging") = py::bool_(ls::disables_file_logging(disable_flag));
    bind_json_formatter(m);
    bind_log(m);
    bind_log_manager(m);
    // Importing the module configures logging right here, from the class's base and the stored
    // levels, unless skip_configuring reports Airflow.
    m.attr("LogManager").attr("configure_global_logger")();
    bind_functions(m);
}
