/*
 * Stores, parses and chooses log levels. A stored level is looked up in the environment, then in
 * its file, then in the fallback of its StoredLevel. choose_log_level ranks the parsed custom
 * levels against the defaults for one logger at a time. set_logging_level validates both inputs,
 * stores them through LogManager and then reconfigures, so a rejected call changes nothing.
 */
#include "log_setup/levels.hpp"

#include "common/pyutil.hpp"
#include "log_setup/startup.hpp"

namespace hlv::log_setup {

namespace {

py::object environ() { return py::module_::import("os").attr("environ"); }

py::object path_of(py::handle manager, const StoredLevel& stored) {
    return py::module_::import("pathlib").attr("Path")(manager.attr(stored.file_attr));
}

// Given: a value that is neither None nor empty.
bool given(py::handle value) { return !value.is_none() && truthy(value); }

// A value that is text: os.environ keeps bytes that are not UTF-8 (legal
// in an environment) as escapes, which no level can hold.  Such a value is
// ignored as if unset, and said once on stderr.
bool is_text(py::handle manager, const StoredLevel& stored, py::handle value) {
    try {
        value.attr("encode")("utf-8");
        return true;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_UnicodeEncodeError)) throw;
    }
    // This is the set held by LogManager and not a copy, so a name added here silences the notice
    // on later reads.
    py::set noted = manager.attr("_ignored_environment");
    if (!noted.contains(stored.env_name)) {
        noted.add(py::str(stored.env_name));
        print_err(std::string("Ignored ") + stored.env_name +
                  ": its value holds bytes that are not UTF-8 text; the level is read as if it were unset.");
    }
    return false;
}

// A level file that is not text in the platform's encoding fails the read
// like any other file error, but the error says which file and which line,
// so that the user knows what to repair.
py::object read_level_file(py::handle file) {
    try {
        // Stripping removes the newline that editors leave at the end of the file.
        return file.attr("read_text")().attr("strip")();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_UnicodeDecodeError)) throw;
        py::object error = e.value();
        py::object newlines = error.attr("object").attr("count")(py::bytes("\n"), 0, error.attr("start"));
        py::object line = newlines + py::int_(1);
        // The exception object is changed in place, so the rethrow below carries the new reason
        // under the same exception type.
        error.attr("reason") = py::str("{}, in line {} of the level file {}")
                                   .format(error.attr("reason"), line, hlv::path_text(file));
        throw;
    }
}

}  // namespace

py::object read_stored(py::handle manager, const StoredLevel& stored) {
    py::object from_env = environ().attr("get")(stored.env_name);
    // An empty variable counts as unset and falls through to the file.
    if (given(from_env) && is_text(manager, stored, from_env)) return from_env;
    py::object file = path_of(manager, stored);
    if (truthy(file.attr("exists")())) return read_level_file(file);
    return py::str(stored.fallback);
}

void write_stored(py::handle manager, const StoredLevel& stored, py::handle value, bool write_disk_file) {
    environ()[stored.env_name] = value;
    py::object file = path_of(manager, stored);
    // An existing file is rewritten even when no disk write was asked for, since a later process
    // without the variable would otherwise read the old level from it.
    if (write_disk_file || truthy(file.attr("exists")())) file.attr("write_text")(value);
}

py::tuple parse_modules_custom_log_levels(py::handle manager, py::object text, py::handle current_sys_modules) {
    py::dict custom;
    py::list new_names;
    // None asks for the stored levels, while an empty string means no custom levels at all.
    if (text.is_none()) text = manager.attr("get_modules_log_level")();
    if (!truthy(text)) return py::make_tuple(custom, new_names);

    for (py::handle raw : text.attr("split")(",")) {
        py::object entry = raw.attr("strip")();
        py::list parts = entry.attr("split")(":");
        // Exactly one colon is required, so "a:b:c" is reported, and so is the empty entry after a
        // trailing comma.
        if (parts.size() != 2) {
            print_err("Could not parse custom log conf: " + entry.cast<std::string>());
            continue;
        }
        py::object name = parts[0].attr("strip")();
        // With botocore already known, "botocore:ERROR, mylib:DEBUG" yields levels for both but
        // only mylib as a new name. If a name is repeated, its last level wins.
        if (!current_sys_modules.contains(name)) new_names.append(name);
        custom[name] = parts[1].attr("strip")();
    }
    return py::make_tuple(custom, new_names);
}

py::object choose_log_level(py::handle manager, py::handle log_name, py::handle custom_log_levels,
                            py::handle default_log_level, bool is_system_module) {
    if (custom_log_levels.contains(log_name)) return custom_log_levels[log_name];
    // The wildcard outranks the library rule and the default, but not an exact name: with
    // "*:ERROR,botocore:DEBUG" botocore gets DEBUG and the other loggers ERROR.
    if (custom_log_levels.contains("*")) return custom_log_levels["*"];
    // Libraries stay at WARNING whatever default level is passed; only a custom level changes
    // that.
    if (is_system_module) return py::str("WARNING");
    if (given(default_log_level)) return py::reinterpret_borrow<py::object>(default_log_level);
    return manager.attr("get_default_log_level")();
}

void set_logging_level(py::handle manager, py::handle log_level, py::handle modules_log_level) {
    if (!given(log_level) && !given(modules_log_level))
        throw py::value_error("You must set log_level, modules_log_level or both");
    py::object accepted = manager.attr("LOG_LEVELS");
    // The comparison is case-sensitive, so "debug" is refused. It runs before anything is stored.
    if (given(log_level) && !accepted.contains(log_level)) {
        py::str listed = py::str(", ").attr("join")(accepted);
        throw py::value_error(("Incorrect log level '" + py::str(log_level).cast<std::string>() + "'. Must be one of " +
                               listed.cast<std::string>()));
    }
    if (given(log_level)) {
        manager.attr("set_default_log_level")(py::arg("log_level") = log_level, py::arg("write_disk_file") = false);
        print_out("Changed logging level to: " + py::str(log_level).cast<std::string>());
    }
    if (given(modules_log_level)) {
        manager.attr("set_modules_log_level")(py::arg("modules_log_level") = modules_log_level,
                                              py::arg("write_disk_file") = false);
        print_out("Updated modules level log using: " + py::str(modules_log_level).cast<std::string>());
    }
    // A log_level of None is passed on as it is, and choose_log_level then falls back to the
    // stored default.
    manager.attr("configure_global_logger")(py::arg("default_log_level") = log_level,
                                            py::arg("modules_custom_log_levels_str") = modules_log_level);
}

}  // namespace hlv::log_setup
