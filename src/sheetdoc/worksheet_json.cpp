// The worksheet JSON: rebuilding a worksheet and preparing one for writing.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "sheetdoc/support.hpp"
#include "sheetdoc/worksheet.hpp"

namespace hlv::sheetdoc {

namespace {

py::dict child(const char* cls, bool is_list) {
    py::dict options;
    options["child_class"] = sheet_global(cls);
    options["is_list"] = is_list;
    return options;
}

// A copy of `step` whose CONN_CONF holds no secrets; the step keeps its own.
py::object secured_copy(py::handle step) {
    py::object copy = import_attr("copy", "copy");
    py::object secured = copy(step);
    py::object params = copy(step.attr("step_params"));
    py::object conf = sheet_global("ConnConfFactory").attr("create_or_get")(params[py::str("CONN_CONF")]);
    params[py::str("CONN_CONF")] = conf.attr("copy_secure")();
    secured.attr("step_params") = params;
    return secured;
}

py::object secured_or_same(py::handle step) {
    if (!step.is_none() && step_has(step, "CONN_CONF")) return secured_copy(step);
    return py::reinterpret_borrow<py::object>(step);
}

// The step list as written: the live list itself unless a step other than
// the (already secured) load step carries a connection configuration.
py::object steps_for_json(py::handle sheet) {
    py::object steps = sheet.attr("step_list");
    py::object load_step = load_step_of(sheet);
    py::list written;
    bool changed = false;
    for (py::handle step : steps) {
        py::object out = step.is(load_step) ? py::reinterpret_borrow<py::object>(step) : secured_or_same(step);
        changed = changed || !out.is(step);
        written.append(out);
    }
    return changed ? py::object(written) : steps;
}

// Whether the stored map holds a value under `field`.
bool holds(py::handle stored, const char* field) {
    return py::isinstance<py::dict>(stored) && stored.contains(field) && !stored[field].is_none();
}

// The stored record's type as a message shows it.
std::string type_text(py::handle record) {
    return holds(record, "step_type") ? "type " + py::str(record["step_type"]).cast<std::string>() : "no type";
}

// Why a stored step record cannot be a step, or empty when it can be one.
std::string flaw_of(py::handle record) {
    if (!py::isinstance<py::dict>(record)) return "it is not a step record";
    py::object type = record.attr("get")("step_type");
    try {
        if (type.is_none()) return "it has no step type";
        sheet_global("StepType").attr("from_value")(type);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        return "its step type is unknown";
    }
    if (!py::isinstance<py::dict>(record.attr("get")("step_params"))) return "its parameters are missing";
    return "";
}

// One recorded step, or an error that names it: `which` is its place.
py::object read_step(py::handle record, const std::string& which) {
    const std::string head = which + " (" + type_text(record) + ") cannot be read: ";
    const std::string flaw = flaw_of(record);
    if (!flaw.empty()) raise(PyExc_ValueError, head + flaw);
    try {
        return sheet_global("Step").attr("create_from_dict")(record);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        py::raise_from(e, PyExc_ValueError, (head + py::str(e.value()).cast<std::string>()).c_str());
        throw py::error_already_set();
    }
}

// Recorded steps are read whole or the open fails, naming the step: a step
// dropped here would leave the others replaying on other data, and the next
// save would lose it for good. A missing or null entry stays the
// deserializer's (a warning, or nothing).
void read_steps(py::handle sheet, py::handle stored) {
    if (!holds(stored, "step_list")) {
        deserialize(sheet, stored, "step_list", child("Step", true));
        return;
    }
    py::object records = stored["step_list"];
    if (!py::isinstance<py::list>(records)) raise(PyExc_ValueError, "The worksheet's step_list is not a list of steps");
    const std::string count = std::to_string(py::len(records));
    py::list steps;
    std::size_t position = 0;
    for (py::handle record : records) steps.append(read_step(record, "Step " + std::to_string(++position) + " of " + count));
    sheet.attr("step_list") = steps;
}

void read_extra_step(py::handle sheet, py::handle stored, const char* field, const char* which) {
    if (!holds(stored, field)) {
        deserialize(sheet, stored, field, child("Step", false));
        return;
    }
    sheet.attr(field) = read_step(stored[field], which);
}

}  // namespace

py::object worksheet_from_dict(Args& a) {
    py::object sheet = sheet_global("Worksheet")();
    py::handle stored = a[0];
    deserialize(sheet, stored, "sheetdoc_uuid");
    deserialize(sheet, stored, "sheetdoc_name");
    read_steps(sheet, stored);
    read_extra_step(sheet, stored, "export_data_step", "The export step");
    read_extra_step(sheet, stored, "build_model_step", "The model-build step");
    deserialize(sheet, stored, "sampling_settings", child("SamplingSettings", false));
    deserialize(sheet, stored, "activity_log_list", child("ActivityLog", true));
    deserialize(sheet, stored, "col_view_stat_list", child("ColViewStat", true));
    sheet.attr("original_df") = py::none();
    sheet.attr("df") = py::none();
    return sheet;
}

py::object get_trimmed_sheetdoc_for_json(Args& a) {
    py::object self = a[0];
    py::object trimmed = sheet_global("Worksheet")();
    trimmed.attr("sheetdoc_uuid") = self.attr("sheetdoc_uuid");
    trimmed.attr("sheetdoc_name") = self.attr("sheetdoc_name");
    secure_load_step(self);
    trimmed.attr("step_list") = steps_for_json(self);
    trimmed.attr("activity_log_list") = self.attr("activity_log_list");
    trimmed.attr("export_data_step") = secured_or_same(self.attr("export_data_step"));
    trimmed.attr("build_model_step") = secured_or_same(self.attr("build_model_step"));
    trimmed.attr("col_view_stat_list") = self.attr("col_view_stat_list");
    trimmed.attr("sampling_settings") = self.attr("sampling_settings");
    for (const char* field : {"df", "original_df", "busy_internal", "busy_internal_lock"})
        trimmed.attr(field) = py::none();
    return trimmed;
}

py::object json_converter(Args& a) {
    py::handle o = a[0];
    // datetime's own timestamp() for every date-time kind: pandas' override
    // would read a naive value as UTC instead of local time.
    py::object datetime = import_attr("datetime", "datetime");
    if (py::isinstance(o, datetime)) return datetime.attr("timestamp")(o);
    py::object type_text = py::str(py::type::of(o)).attr("lower")();
    // Frames travel in the file's CSV entries; locks, threads and loggers not at all.
    for (const char* word : {"dataframe", "thread", "logging"})
        if (type_text.contains(py::str(word))) return py::str("");
    return import_attr("builtins", "vars")(o);
}

py::object get_all_steps_dict_list(Args& a) {
    py::object self = a[0];
    py::list steps = py::reinterpret_steal<py::list>(PySequence_List(self.attr("step_list").ptr()));
    if (!steps) throw py::error_already_set();
    for (const char* extra : {"export_data_step", "build_model_step"})
        if (!self.attr(extra).is_none()) steps.append(self.attr(extra));
    py::list dicts;
    for (py::handle step : steps) dicts.append(py::dict(import_attr("builtins", "vars")(step)));
    return dicts;
}

}  // namespace hlv::sheetdoc
