// What a worksheet does with its data, view states, activity log and code.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "sheetdoc/support.hpp"
#include "sheetdoc/worksheet.hpp"

namespace hlv::sheetdoc {

namespace {

// Compares labels with Python equality, one record at a time, so labels need not be strings, and 1
// and 1.0 count as the same column.
bool has_view(py::handle views, py::handle col_name) {
    for (py::handle view : views)
        if (py::object(view.attr("col_name")).equal(col_name)) return true;
    return false;
}

}  // namespace

py::object steps_without_load_step(Args& a) {
    py::object steps = a[0].attr("step_list");
    // Without a load step the caller gets the worksheet's live list, so changes to the result
    // reach the worksheet; with one, the slice of a Python list is a new list that shares only the
    // step objects.
    if (load_step_of(a[0]).is_none()) return steps;
    return steps[py::slice(1, static_cast<py::ssize_t>(py::len(steps)), 1)];
}

// Edits the load step's parameters in place. An argument of None leaves its entry untouched rather
// than clearing it, and a worksheet without a load step is left as it is.
py::object change_load_step(Args& a) {
    py::object step = load_step_of(a[0]);
    if (step.is_none()) return py::none();
    py::object params = step.attr("step_params");
    if (!a.is_none(1)) params[py::str("CONN_CONF")] = a[1];
    if (!a.is_none(2)) params[py::str("NODE_ENG_CONF")] = a[2];
    return py::none();
}

py::object row_count(Args& a) {
    py::object df = a[0].attr("df");
    // Only a missing frame is refused. An empty one passes, so after delete_data the count is 0.
    check_bare(!df.is_none());
    return df.attr("shape")[py::int_(0)];
}

py::object load_df(Args& a) {
    py::object self = a[0], df = a[1], step = a[2];
    check(!df.is_none(), "Dataframe to load = None");
    self.attr("df") = df;
    // A separate copy, so that later in-place changes to df do not show up in original_df.
    if (py::bool_(self.attr("keep_original_df"))) self.attr("original_df") = df.attr("copy")();
    // The data is already stored at this point: passing no step replaces the frame without
    // recording anything in step_list.
    if (step.is_none()) return py::none();
    // Types that the step already carries are kept; otherwise those of the frame just loaded are
    // noted before the step joins the list.
    if (!step_has(step, "DF_DTYPE_DICT"))
        step.attr("step_params")[sheet_global("StepParam").attr("DF_DTYPE_DICT")] =
            sheet_global("DataFrameUtil").attr("get_df_dtype_dict")(df);
    self.attr("step_list").attr("append")(step);
    return py::none();
}

py::object delete_data(Args& a) {
    // Empty frames rather than None, so that calls which insist on a frame, such as row_count,
    // still work afterwards.
    a[0].attr("df") = import_attr("pandas", "DataFrame")();
    a[0].attr("original_df") = import_attr("pandas", "DataFrame")();
    return py::none();
}

// New columns get view indexes after the records that exist, in data order.
py::object update_col_view_stat_list_for_new_columns(Args& a) {
    py::object views = a[0].attr("col_view_stat_list");
    // With three records present, the first new column gets index 3 and the next 4. Existing
    // records are not renumbered.
    py::ssize_t next_index = static_cast<py::ssize_t>(py::len(views));
    py::object df = a[0].attr("df");
    check_bare(!df.is_none());
    for (py::handle col_name : df.attr("columns")) {
        // The search runs over the list being extended, so a label that occurs twice in the frame
        // gets a single record.
        if (has_view(views, col_name)) continue;
        py::dict kw;
        kw["col_name"] = col_name;
        kw["view_index"] = next_index++;
        views.attr("append")(sheet_global("ColViewStat")(**kw));
    }
    return py::none();
}

py::object get_all_custom_code_to_review(Args& a) {
    py::list blocks;
    for (py::handle step : a[0].attr("step_list")) {
        if (!py::str("RUN_CODE").equal(step.attr("step_type"))) continue;
        py::object code = decode_code_block(step.attr("step_params")[py::str("CODE_BLOCK")]);
        // Compares the decoded code, so the same block used by several steps appears once, at the
        // place of its first use.
        if (!blocks.contains(code)) blocks.append(code);
    }
    py::list texts;
    for (py::handle code : blocks) texts.append(py::str(code) + py::str("\n\n"));
    return py::str("").attr("join")(texts);
}

py::object get_activity_text(Args& a) {
    py::list lines;
    py::object error = sheet_global("ActivityState").attr("ERROR");
    for (py::handle entry : a[0].attr("activity_log_list")) {
        py::object time_str = entry.attr("log_time").attr("strftime")("%Y-%m-%d %I:%M:%S");
        py::object line = entry.attr("activity_text");
        // The prefix goes on before the empty test below, so an error without text still gives a
        // line, while another entry without text is dropped.
        if (py::object(entry.attr("activity_state")).equal(error)) line = py::str("ERROR: ") + py::str(line);
        if (line.is_none() || py::len(py::str(line)) == 0) continue;
        lines.append(py::str("").attr("join")(py::make_tuple(time_str, " : ", py::str(line), "\n\n")));
    }
    return py::str("").attr("join")(lines);
}

}  // namespace hlv::sheetdoc
