/*
 * Reads variables through Python's `os.environ`, looked up again on each call, so assignments made
 * to it by Python code are seen at once; base64 decoding likewise goes through Python's standard
 * library.
 */
#include "run_context/environment.hpp"

namespace hlv::run_context {

namespace {

py::object environ() { return py::module_::import("os").attr("environ"); }

}  // namespace

bool env_has(const char* name) { return environ().contains(name); }

py::object env_get(const char* name, py::object fallback) { return environ().attr("get")(name, fallback); }

bool env_flag(const char* name) {
    return env_get(name, py::str("false")).attr("lower")().equal(py::str("true"));
}

py::object decode_base64_text(py::handle value) {
    return py::module_::import("base64").attr("b64decode")(value).attr("decode")("utf-8");
}

}  // namespace hlv::run_context
