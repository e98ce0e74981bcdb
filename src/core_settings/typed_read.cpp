#include "core_settings/store.hpp"

namespace hlv::core_settings {

namespace {

using namespace pybind11::literals;

py::object new_document() { return py::module_::import("configparser").attr("ConfigParser")(); }

bool is_file(py::handle path) { return py::module_::import("os").attr("path").attr("isfile")(path).cast<bool>(); }

std::string type_name(py::handle key_type) {
    return text_of(py::getattr(key_type, "__name__", py::str(key_type)));
}

// A value as a message may show it: credentials are left out.
std::string shown(py::handle section, py::handle key, py::handle value) {
    return is_secret_key(section, key) ? std::string() : text_of(value);
}

std::string where(py::handle section, py::handle key) { return "[" + text_of(section) + "][" + text_of(key) + "]"; }

py::object default_text(py::handle self, py::handle section, py::handle key) {
    return self.attr("default_config")[section][key];
}

// The key is missing from the user's settings: take the packaged default,
// store it and save, so that the user's file holds the key from now on.
py::object repair_missing(py::handle self, py::handle section, py::handle key) {
    py::object logger = logger_of(self);
    try {
        py::object value = default_text(self, section, key);
        logger.attr("debug")(where(section, key) + " was not found in " + text_of(self.attr("get_conf_file_name")()) +
                             " file, using default value = " + shown(section, key, value));
        doc_set(self, section, key, value);
        save_of(self);
        return value;
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_Exception)) logger.attr("debug")("Could not find default value for " + where(section, key));
        throw;
    }
}

py::object look_up(py::handle self, py::handle section, py::handle key) {
    py::object config = self.attr("config");
    try {
        if (config.attr("has_option")(section, key).cast<bool>()) return config.attr("get")(section, key);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_Exception)) logger_of(self).attr("debug")(where(section, key) + " could not be read");
        throw;
    }
    return repair_missing(self, section, key);
}

// A stored text that does not convert is replaced, in memory only, by the default.
py::object convert_or_default(py::handle self, py::handle section, py::handle key, py::handle value,
                              py::handle key_type) {
    py::object convert = self.attr("_convert_key_value");
    try {
        return convert(value, key_type);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        const std::string error_text = text_of(e.value());
        py::object fallback = default_text(self, section, key);
        logger_of(self).attr("warning")(
            "Configuration error occurred while reading [" + text_of(section) + "] " + text_of(key) + " = " +
            shown(section, key, value) + " from " + text_of(self.attr("get_conf_file_name")()) + ". Type needs to be " +
            type_name(key_type) + ". \nUsing default value " + shown(section, key, fallback) + ". \nError msg: " +
            error_text);
        py::object converted = convert(fallback, key_type);
        doc_set(self, section, key, py::str(converted));
        return converted;
    }
}

// The first failing validator replaces the value by the default, which must
// pass that validator; the repair is saved unless the caller asked to be told.
py::object validated(py::handle self, py::handle section, py::handle key, py::object value, py::handle key_type,
                     const py::tuple& validation_tuples) {
    for (py::handle pair : validation_tuples) {
        py::object predicate = pair[py::int_(0)];
        py::object message = pair[py::int_(1)];
        if (py::bool_(predicate(value))) continue;
        const std::string text = "[" + text_of(section) + "] " + text_of(key) + " value " + shown(section, key, value) +
                                 " is not valid. " + text_of(message);
        py::object fallback = self.attr("_convert_key_value")(default_text(self, section, key), key_type);
        hlv::check(py::bool_(predicate(fallback)),
                   "Default configuration value fails validation: " + text +
                       ". \nPlease re-install Halvora AI to ensure configuration file integrity");
        logger_of(self).attr("warning")(text);
        doc_set(self, section, key, py::str(fallback));
        self.attr("validation_error") = message;
        if (py::bool_(self.attr("raise_validation_error"))) {
            self.attr("raise_validation_error") = false;
            hlv::raise(PyExc_ValueError, text_of(message));
        }
        save_of(self);
        return fallback;
    }
    return value;
}

// The user's file opened for reading, or None when it is there but cannot
// be opened (no read permission): `_unread_user_file` then says why.
py::object open_user_file(py::handle self, py::handle user_path) {
    try {
        return py::module_::import("builtins").attr("open")(user_path, "encoding"_a = "utf-8");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        self.attr("_unread_user_file") =
            py::str("The settings file {} could not be read when the settings were loaded ({}), so no save "
                    "writes over it. Make it readable by this user, then start again.")
                .format(hlv::path_text(user_path), py::type::handle_of(e.value()).attr("__name__"));
        return py::none();
    }
}

// The user's settings, or the packaged ones when the user has none.  A file
// that cannot be opened is not the user having none: the settings come from
// the packaged file, and saves refuse to write over the user's.
void read_user_file(py::handle self, py::handle user_path, py::handle default_path) {
    py::object config = self.attr("config");
    self.attr("_unread_user_file") = py::none();
    py::object file = is_file(user_path) ? open_user_file(self, user_path) : py::none();
    if (file.is_none()) {
        config.attr("read")(default_path, "encoding"_a = "utf-8");
        return;
    }
    try {
        config.attr("read_file")(file, user_path);
    } catch (py::error_already_set&) {
        file.attr("close")();
        throw;
    }
    file.attr("close")();
}

}  // namespace

bool is_secret_key(py::handle section, py::handle key) {
    const std::string s = text_of(section), k = text_of(key);
    return (s == "network" && k == "proxy_pwd") || (s == "cloud" && k == "google_maps_api_key");
}

void conf_base_init(py::handle self) {
    self.attr("default_config") = new_document();
    py::object default_path = self.attr("get_default_config_file_path")();
    if (!is_file(default_path)) {
        PyErr_SetObject(PyExc_FileNotFoundError,
                        py::str("Configuration file {} cannot be found.").format(hlv::path_text(default_path)).ptr());
        throw py::error_already_set();
    }
    self.attr("default_config").attr("read")(default_path, "encoding"_a = "utf-8");
    self.attr("config") = new_document();
    read_user_file(self, self.attr("get_config_file_path")(), default_path);
    py::module_ threading = py::module_::import("threading");
    self.attr("write_lock") = threading.attr("Lock")();
    self.attr("raise_validation_error") = false;
    self.attr("validation_error") = py::str("");
    // Guards the document while a save snapshots it; not the save lock.
    self.attr("_config_lock") = threading.attr("RLock")();
}

py::object convert_key_value(py::handle key_value, py::handle key_type) {
    if (key_type.is(str_type())) return py::reinterpret_borrow<py::object>(key_value);
    if (key_type.is(int_type()) || key_type.is(float_type())) return key_type(key_value);
    if (key_type.is(bool_type())) {
        return py::bool_(py::str(key_value).attr("lower")().attr("strip")().equal(py::str("true")));
    }
    hlv::raise(PyExc_SystemError, "Unsupported key_type: " + type_name(key_type));
}

py::object typed_get(py::handle self, py::handle section, py::handle key, py::handle key_type,
                     const py::tuple& validation_tuples) {
    py::object value = look_up(self, section, key);
    value = convert_or_default(self, section, key, value, key_type);
    return validated(self, section, key, std::move(value), key_type, validation_tuples);
}

py::object get_list(py::handle section_dict, py::handle key_format) {
    py::list values;
    for (std::size_t index = 0;; ++index) {
        py::object key = key_format.attr("format")(index);
        if (!section_dict.contains(key)) return std::move(values);
        values.append(section_dict[key]);
    }
}

}  // namespace hlv::core_settings
