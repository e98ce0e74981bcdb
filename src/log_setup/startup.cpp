/*
 * Small helpers that read environment switches and build paths under the user's home; the switches
 * compare lower-cased text, so "TRUE" works as "true".
 */
#include "log_setup/startup.hpp"

namespace hlv::log_setup {

namespace {

py::object lowered(py::handle text) { return text.attr("lower")(); }

}  // namespace

bool truthy(py::handle value) {
    const int result = PyObject_IsTrue(value.ptr());
    // A negative result means the value's own truth test raised, and that Python error is passed
    // on.
    if (result < 0) throw py::error_already_set();
    return result != 0;
}

py::object env_value(const char* name) { return py::module_::import("os").attr("environ").attr("get")(name); }

bool disables_file_logging(py::handle value) {
    return !value.is_none() && !lowered(value).equal(py::str("false"));
}

bool is_interactive() {
    py::object value = py::module_::import("os").attr("environ").attr("get")("HLV_INTERACTIVE", "false");
    return lowered(value).equal(py::str("true"));
}

py::object join_path(py::handle dir, const char* name) {
    return py::module_::import("os.path").attr("join")(dir, name);
}

py::object per_user_path(const char* name) {
    py::object home = py::module_::import("os.path").attr("expanduser")("~");
    py::object dir = join_path(home, ".halvora");
    // A null name asks for the directory itself, which LogManager uses as _config_dir.
    return name ? join_path(dir, name) : dir;
}

}  // namespace hlv::log_setup
