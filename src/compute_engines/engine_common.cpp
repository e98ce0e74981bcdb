/*
 * Gives the session classes their shared logging calls, which go through each class's own
 * `logger`, and the one signature of get_or_create_session.
 */
#include "common/errors.hpp"
#include "compute_engines/engine_parts.hpp"

namespace hlv::compute_engines {

void log_to(py::handle cls, const char* level, const std::string& text) {
    cls.attr("logger").attr(level)(py::str(text));
}

void log_exc_to(py::handle cls, const char* level, const std::string& text) {
    // Python's logging takes the traceback from the exception being handled, so the caller must
    // have one in that state.
    py::dict kw;
    kw["exc_info"] = py::bool_(true);
    cls.attr("logger").attr(level)(py::str(text), **kw);
}

Fn session_call(const char* returns, bool takes_eng_conf) {
    Fn fn("get_or_create_session");
    // Placed first, this shifts the others by one: conn_conf is a[1] with eng_conf and a[0]
    // without.
    if (takes_eng_conf) fn.arg("eng_conf", "EngConf");
    return std::move(fn.arg("conn_conf", py::none(), "ConnConf")
                         .arg("extra_conf_dict", py::none(), "dict")
                         .arg("user_conf_dict", py::none(), "dict")
                         .arg("executing_in_user_session", py::bool_(true), "bool")
                         .returns(returns));
}

}  // namespace hlv::compute_engines
