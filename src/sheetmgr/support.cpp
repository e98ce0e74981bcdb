/*
 * Builds the result objects and does the lookups that the other operations share. Success and
 * error results both go through op_result, which turns keywords into an OPResult. Python classes
 * and constants are looked up by name at each call, so a wrong name shows up only when that call
 * runs.
 */
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "sheetmgr/sheetmgr.hpp"

namespace hlv::sheetmgr {

py::object op_result(const py::dict& kw) { return import_attr("halvoracore.core_types", "OPResult")(**kw); }

py::object ok_result(py::handle msg) {
    py::dict kw;
    kw["success"] = true;
    // A None message is left out, so OPResult applies its own default.
    if (!msg.is_none()) kw["msg"] = msg;
    return op_result(kw);
}

py::object exc_result(const std::string& msg) {
    py::dict kw;
    kw["error"] = true;
    kw["msg"] = msg;
    kw["exc_info"] = true;
    return op_result(kw);
}

py::object step_type(const char* name) { return import_attr("halvoracore.steps", "StepType").attr(name); }
py::object step_param(const char* name) { return import_attr("halvoracore.steps", "StepParam").attr(name); }
py::object core_def(const char* name) { return import_attr("halvoracore.core_types", "CoreDef").attr(name); }
py::object node_api() { return import_attr("halvoracore.node_api", "node_api_glbl"); }
py::object logger() { return import_attr("halvoracore.sheetmgr", "WorksheetManager").attr("logger"); }

std::string text(py::handle value) { return py::str(value).cast<std::string>(); }

py::object sheet(py::handle self) {
    py::object doc = self.attr("sheetdoc");
    // Stops an operation on a manager without a document here, before it touches any attribute of
    // the document.
    check(!doc.is_none(), "");
    return doc;
}

py::object seconds_text(py::handle self) { return py::str(self.attr("timer").attr("seconds_passed")()); }

bool has_param(py::handle step, const char* key) {
    // Tests only for the key: a parameter stored as None is present here, while param gives None
    // both for that and for a missing key.
    return step.attr("step_params").contains(step_param(key));
}

py::object param(py::handle step, const char* key) {
    return step.attr("step_params").attr("get")(step_param(key));
}

}  // namespace hlv::sheetmgr
