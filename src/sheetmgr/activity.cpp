// Construction, the activity-log entries and the results that end operations.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "sheetmgr/sheetmgr.hpp"

namespace hlv::sheetmgr {

void init(py::handle self, py::handle sheetdoc, py::handle node, py::handle running_on_node,
          py::handle sampling_settings) {
    // None for sheetdoc means a new worksheet is made; a given one is adopted, not copied, so the
    // settings below are written into the caller's object.
    self.attr("running_on_node") = running_on_node;
    // Through the instance, so that a subclass's worksheet kind is used.
    self.attr("sheetdoc") = sheetdoc.is_none() ? self.attr("create_worksheet")() : py::reinterpret_borrow<py::object>(sheetdoc);
    // None keeps whatever sampling settings the worksheet already has.
    if (!sampling_settings.is_none()) self.attr("sheetdoc").attr("sampling_settings") = sampling_settings;
    self.attr("node") = node;
    // No connection is opened here. create_node_socket fills this on the first load that needs the
    // worker, and later loads reuse it.
    self.attr("node_socket") = py::none();
    self.attr("disk_file") = import_attr("halvoracore.disk_file", "LocalFile")();
    self.attr("df_meta") = py::none();
    self.attr("timer") = import_attr("halvoracore.util", "HLVTimer")();
    self.attr("process_uuid") = py::none();
    self.attr("tab_name") = py::none();
}

py::object create_worksheet() { return import_attr("halvoracore.sheetdoc", "Worksheet")(); }

py::object current_username() {
    return import_attr("halvoracore.core_settings", "core_settings_glbl").attr("current_username");
}

// The state and type arguments are attribute names on ActivityState and ActivityType, so a
// misspelt one raises AttributeError before anything is appended.
void add_entry(py::handle self, const char* state, const char* type, py::handle text) {
    py::object doc = sheet(self);
    py::object entry = import_attr("halvoracore.sheetdoc", "ActivityLog")(
        import_attr("halvoracore.sheetdoc", "ActivityState").attr(state), text,
        import_attr("halvoracore.sheetdoc", "ActivityType").attr(type), self.attr("_current_username"));
    doc.attr("activity_log_list").attr("append")(entry);
}

py::object finish(py::handle self, bool ok, py::handle msg, py::handle details) {
    // None and the empty string both count as no details, which keeps a bare "Details:" line out
    // of the log.
    bool with_details = !details.is_none() && !py::str("").equal(details);
    py::object entry = py::str(msg);
    // Only the log entry joins the two: "Failed" with details "timeout" is logged as
    // "Failed\nDetails: timeout", while the result carries msg and details as separate fields.
    if (with_details) entry = entry + py::str("\nDetails: ") + py::str(details);
    self.attr(ok ? "add_sys_log_success" : "add_sys_log_err")(entry);
    py::dict kw;
    // Just one of the two flags is passed, chosen by ok; the other is left to op_result.
    kw[ok ? "success" : "error"] = true;
    kw["msg"] = msg;
    kw["details"] = details;
    return op_result(kw);
}

bool has_others_comment(py::handle self) {
    py::object entries = sheet(self).attr("activity_log_list");
    // A worksheet whose log is None counts as having no comments.
    if (entries.is_none()) return false;
    for (py::handle entry : entries) {
        // Entries that are not comments are skipped whoever wrote them; the first comment that
        // does not belong to the current user settles the answer.
        if (!py::bool_(entry.attr("is_comment"))) continue;
        if (!py::bool_(entry.attr("belongs_to")(self.attr("_current_username")))) return true;
    }
    return false;
}

}  // namespace hlv::sheetmgr
