// Changes of the worksheet's frame, row totals and steps, made under its busy
// flag so that a reader on another thread can tell a change is under way.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "sheetmgr/sheetmgr.hpp"

namespace hlv::sheetmgr {

namespace {

// Raises the busy flag for `change` and puts it back unless it was up before.
template <class Change>
void while_busy(py::handle doc, Change change) {
    // The old flag decides what happens at the end. If it was already up, an enclosing change is
    // still running, so this one leaves it up and the outer change lowers it.
    py::object before = doc.attr("busy");
    doc.attr("busy") = true;
    bool was_busy = py::bool_(before);
    try {
        change();
    } catch (...) {
        // Any exception, from Python or C++, lowers the flag on its way out. Without this, a
        // failed change would leave the worksheet marked busy.
        if (!was_busy) doc.attr("busy") = before;
        throw;
    }
    if (!was_busy) doc.attr("busy") = before;
}

py::object footer_key(const char* name) { return import_attr("halvoracore.wire_protocol", "APIFooter").attr(name); }

}  // namespace

void reset_steps(py::handle self) {
    py::object doc = sheet(self);
    // Removes the attribute itself, so the document has no df at all until the copy is assigned
    // below. run_step tests for that state before it uses the frame.
    doc.attr("__delattr__")("df");
    check(!doc.attr("original_df").is_none(), "");
    // Works on a copy so that later steps leave original_df as it is and the worksheet can be
    // reset again.
    doc.attr("df") = doc.attr("original_df").attr("copy")();
    py::list kept;
    py::object is_load = import_attr("halvoracore.steps", "StepType").attr("is_load_step");
    for (py::handle step : doc.attr("step_list")) {
        // Load steps stay in their order and the others go, matching a frame that is back at its
        // original: one load step followed by two others leaves a list of one.
        check(!step.attr("step_type").is_none(), "");
        if (py::bool_(is_load(step.attr("step_type")))) kept.append(step);
    }
    doc.attr("step_list") = kept;
    self.attr("reset_col_view_stat_list")();
}

void load_df(py::handle self, py::handle df, py::handle load_step) {
    py::object doc = sheet(self);
    while_busy(doc, [&] { doc.attr("load_df")(py::arg("df") = df, py::arg("load_step") = load_step); });
}

void update_df(py::handle self, py::handle df, py::handle df_meta) {
    // Refused before the flag goes up, so a None frame changes nothing.
    check(!df.is_none(), "Dataframe to update = None");
    py::object doc = sheet(self);
    while_busy(doc, [&] {
        doc.attr("df") = df;
        if (!df_meta.is_none()) {
            // The new metadata must be in place before update_df_meta is called on the manager.
            // When None is passed, the previous df_meta stays.
            self.attr("df_meta") = df_meta;
            self.attr("update_df_meta")();
        }
    });
}

void update_df_meta_total_rows(py::handle self) {
    py::object meta = self.attr("df_meta");
    if (meta.is_none()) return;
    py::object settings = self.attr("sheetdoc").attr("sampling_settings");
    py::object as_int = import_attr("builtins", "int");
    py::object worker_rows = footer_key("DF_WORKER_ROWS"), total_rows = footer_key("DF_TOTAL_ROWS");
    py::object estimated = footer_key("DF_TOTAL_ROWS_IS_ESTIMATED");
    // The worker's row count wins over the total: with 500 and 2000 present, total_rows becomes
    // 500. Only the second branch clears the size in bytes, and with neither key the old total
    // stays.
    if (meta.contains(worker_rows)) {
        settings.attr("total_rows") = as_int(meta[worker_rows]);
    } else if (meta.contains(total_rows)) {
        settings.attr("total_rows") = as_int(meta[total_rows]);
        settings.attr("total_size_in_bytes") = py::none();
    }
    if (meta.contains(estimated)) {
        // Compared as lower-case text, so True, "True" and "true" all give true, while 1 or "yes"
        // gives false.
        settings.attr("total_rows_is_estimated") = py::str(meta[estimated]).attr("lower")().equal(py::str("true"));
    }
}

void update_steps(py::handle self, py::handle steps) {
    py::object doc = sheet(self);
    // list() accepts any iterable and makes a new list, so steps that run_step records later are
    // not added to the caller's own.
    while_busy(doc, [&] { doc.attr("step_list") = import_attr("builtins", "list")(steps); });
}

py::list steps_dict(py::handle self) {
    py::list dicts;
    // vars() hands out the step's own attribute dictionary, not a copy: a change made to an entry
    // here changes the step.
    for (py::handle step : sheet(self).attr("step_list")) dicts.append(import_attr("builtins", "vars")(step));
    return dicts;
}

py::list steps_from_dict(py::handle dicts) {
    py::list steps;
    if (dicts.is_none()) return steps;
    py::object create = import_attr("halvoracore.steps", "Step").attr("create_from_dict");
    for (py::handle d : dicts) {
        // The try sits inside the loop so that one bad dictionary costs only its own step: three
        // dictionaries with a bad second one give two steps and a log entry.
        try {
            steps.append(create(d));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            HandledException scope(e);
            py::dict kw;
            kw["exc_info"] = true;
            logger().attr("error")("Could not load step from dict", **kw);
        }
    }
    return steps;
}

}  // namespace hlv::sheetmgr
