/*
 * Renders a log record as a JSON object with time, level, name and message, where the time is UTC
 * with microseconds and carries no zone suffix.
 */
#include "log_setup/json_formatter.hpp"

#include "common/pyutil.hpp"
#include "log_setup/startup.hpp"

namespace hlv::log_setup {

namespace {

// The time of formatting, not of the record: collectors order by arrival.
py::object utc_now_text() {
    py::module_ datetime = py::module_::import("datetime");
    py::object now = datetime.attr("datetime").attr("now")(datetime.attr("timezone").attr("utc"));
    return now.attr("strftime")("%Y-%m-%dT%H:%M:%S.%f");
}

}  // namespace

py::object format_json_record(py::handle self, py::handle record) {
    py::object message = record.attr("getMessage")();
    py::object exc_info = record.attr("exc_info");
    // The traceback joins the message after a newline, which JSON escapes inside a string;
    // formatException is inherited from logging.Formatter.
    if (truthy(exc_info)) message = message + py::str("\n") + self.attr("formatException")(exc_info);

    py::dict out;
    out["time"] = utc_now_text();
    out["level"] = record.attr("levelname");
    out["name"] = record.attr("name");
    out["message"] = message;
    return json_dumps(out);
}

}  // namespace hlv::log_setup
