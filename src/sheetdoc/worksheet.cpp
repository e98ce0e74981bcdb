/*
 * Creates worksheet objects, guards their busy flag and handles the connection settings of their
 * load step. State lives in Python attributes on the object. The load step functions build on each
 * other: one finds the step, the next gets its connection settings, the last writes a secured copy
 * back. `make_worksheet` binds these and the other worksheet operations as one class.
 */
#include "sheetdoc/worksheet.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "sheetdoc/support.hpp"

namespace hlv::sheetdoc {

namespace {

constexpr double busy_lock_timeout_s = 3.0;

py::object init(Args& a) {
    // a[3] holds the positional arguments beyond the two named ones, and there must be none.
    // Surplus keywords are accepted and not read.
    check(py::len(a[3]) == 0, "Please only use keyword args");
    py::object self = a[0];
    self.attr("sheetdoc_uuid") = py::str(import_attr("uuid", "uuid4")());
    self.attr("sheetdoc_name") = a[1];
    self.attr("activity_log_list") = py::list();
    self.attr("df") = import_attr("pandas", "DataFrame")();
    self.attr("original_df") = import_attr("pandas", "DataFrame")();
    self.attr("keep_original_df") = a[2];
    self.attr("step_list") = py::list();
    self.attr("col_view_stat_list") = py::list();
    self.attr("export_data_step") = py::none();
    self.attr("build_model_step") = py::none();
    self.attr("busy_internal") = py::bool_(false);
    // One lock for each worksheet, so work on one does not hold up another.
    self.attr("busy_internal_lock") = import_attr("threading", "Lock")();
    self.attr("sampling_settings") = sheet_global("SamplingSettings")();
    return py::none();
}

// Runs `body` holding the busy lock; TimeoutError when it is not free in time.
py::object with_busy_lock(py::handle self, const std::function<py::object()>& body) {
    // The lock is a plain threading.Lock, which its holder cannot take again: a `body` that reads
    // or sets `busy` would wait for itself until the timeout.
    py::object lock = self.attr("busy_internal_lock");
    check_bare(!lock.is_none());
    py::dict kw;
    kw["timeout"] = busy_lock_timeout_s;
    // With a timeout, `acquire` answers False after 3 seconds instead of raising, so the error is
    // raised here. The lock is not held then and must not be released.
    if (!lock.attr("acquire")(**kw).cast<bool>()) {
        PyErr_SetNone(PyExc_TimeoutError);
        throw py::error_already_set();
    }
    py::object result;
    try {
        result = body();
    } catch (...) {
        // Catches Python and C++ errors alike; a lock left held would make each later use of
        // `busy` time out.
        lock.attr("release")();
        throw;
    }
    lock.attr("release")();
    return result;
}

py::object get_busy(Args& a) {
    py::object self = a[0];
    return with_busy_lock(self, [&self]() -> py::object {
        py::object value = self.attr("busy_internal");
        // None reads as False; other values come back as stored.
        return value.is_none() ? py::bool_(false) : value;
    });
}

py::object set_busy(Args& a) {
    py::object self = a[0], value = a[1];
    return with_busy_lock(self, [&self, &value]() -> py::object {
        self.attr("busy_internal") = value;
        return py::none();
    });
}

}  // namespace

py::object load_step_of(py::handle worksheet) {
    py::object steps = worksheet.attr("step_list");
    // A LOAD step counts only in first place; one further down the list is not found.
    if (steps.is_none() || py::len(steps) == 0) return py::none();
    py::object first = steps[py::int_(0)];
    return py::str("LOAD").equal(first.attr("step_type")) ? first : py::none();
}

py::object load_step_conn_conf(py::handle worksheet) {
    py::object step = load_step_of(worksheet);
    // None covers both a worksheet without a load step and a load step without connection
    // settings.
    if (step.is_none() || !step_has(step, "CONN_CONF")) return py::none();
    return sheet_global("ConnConfFactory").attr("create_or_get")(step.attr("step_params")[py::str("CONN_CONF")]);
}

void secure_load_step(py::handle worksheet) {
    py::object conf = load_step_conn_conf(worksheet);
    if (conf.is_none()) return;
    // Changes the step in place, so later reads of the worksheet get the secured copy. Looking the
    // step up again cannot give None here, since settings were just found in it.
    load_step_of(worksheet).attr("step_params")[py::str("CONN_CONF")] = conf.attr("copy_secure")();
}

py::object make_worksheet(py::module_ m) {
    ClassBuilder c(m, "Worksheet");
    c.method(Fn("__init__").arg("self").arg("sheetdoc_name", py::none()).arg("keep_original_df", py::bool_(true))
                 .var_args().var_kwargs(),
             init);
    c.static_method(Fn("create_from_dict").arg("sheetdoc_dict"), worksheet_from_dict);
    c.method(Fn("get_trimmed_sheetdoc_for_json").arg("self"), get_trimmed_sheetdoc_for_json);
    c.property("load_step", [](Args& a) { return load_step_of(a[0]); });
    c.property("steps_without_load_step", steps_without_load_step);
    c.property("load_step_conn_conf", [](Args& a) { return load_step_conn_conf(a[0]); });
    c.method(Fn("secure_load_step").arg("self"), [](Args& a) {
        secure_load_step(a[0]);
        return py::none();
    });
    c.method(Fn("change_load_step").arg("self").arg("conn_conf", py::none()).arg("eng_conf", py::none()),
             change_load_step);
    c.static_method(Fn("json_converter").arg("o"), json_converter);
    // Reading and setting both take the lock, so either can wait up to 3 seconds and end in
    // TimeoutError.
    c.property("busy", get_busy, set_busy);
    c.property("row_count", row_count);
    c.method(Fn("load_df").arg("self").arg("df").arg("load_step", py::none()), load_df);
    c.method(Fn("delete").arg("self"), delete_data);
    c.method(Fn("update_col_view_stat_list_for_new_columns").arg("self"), update_col_view_stat_list_for_new_columns);
    c.method(Fn("get_all_custom_code_to_review").arg("self").returns("str"), get_all_custom_code_to_review);
    c.method(Fn("get_activity_text").arg("self").returns("str"), get_activity_text);
    c.method(Fn("get_all_steps_dict_list").arg("self").returns("list"), get_all_steps_dict_list);
    return c.build();
}

}  // namespace hlv::sheetdoc
