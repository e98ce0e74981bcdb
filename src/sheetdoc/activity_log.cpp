/*
 * Builds the two enums and the entry class of a worksheet's activity log. An entry is stamped with
 * the current time when it is created, or restored from a dict, in which case the saved values are
 * laid over a default entry. The code fetches the enums through the module's globals at call time,
 * so they must be bound there under their own names.
 */
#include "sheetdoc/activity_log.hpp"

#include "common/pyutil.hpp"
#include "common/str_enum.hpp"
#include "sheetdoc/support.hpp"

namespace hlv::sheetdoc {

namespace {

py::object make_vocabulary(py::module_ m, const char* name, const std::vector<std::string>& names) {
    py::object cls = make_str_enum(std::move(m), name, names);
    add_from_value(cls);
    add_upper_str(cls);
    return cls;
}

py::object init(Args& a) {
    py::object self = a[0];
    // The local time without a time zone. `create_from_dict` also passes here, before it reads the
    // saved `log_time`.
    self.attr("log_time") = import_attr("datetime", "datetime").attr("now")();
    // A state given as None means the outcome is unclear.
    self.attr("activity_state") = a.is_none(1) ? sheet_global("ActivityState").attr("WARNING") : a[1];
    self.attr("activity_text") = a[2];
    self.attr("activity_type") = a[3];
    self.attr("activity_username") = a[4];
    return py::none();
}

py::object create_from_dict(Args& a) {
    // Works without arguments because each one has a default.
    py::object entry = sheet_global("ActivityLog")();
    // Options for single fields, handed to the deserializer as keyword arguments: one marks a
    // date, two name the enum to convert to.
    py::dict as_date, as_state, as_type;
    as_date["is_date"] = true;
    as_state["enum_class"] = sheet_global("ActivityState");
    as_type["enum_class"] = sheet_global("ActivityType");
    deserialize(entry, a[0], "log_time", as_date);
    deserialize(entry, a[0], "activity_state", as_state);
    deserialize(entry, a[0], "activity_text");
    deserialize(entry, a[0], "activity_type", as_type);
    deserialize(entry, a[0], "activity_username");
    return entry;
}

Impl type_is(const char* member) {
    // The returned function keeps only the pointer, so `member` must outlive it, as the string
    // literals passed below do.
    return [member](Args& a) -> py::object {
        return py::bool_(py::object(a[0].attr("activity_type")).equal(sheet_global("ActivityType").attr(member)));
    };
}

}  // namespace

void make_activity_log(py::module_ m) {
    make_vocabulary(m, "ActivityType", {"SYS_LOG", "COMMENT"});
    // Both enums come before the class, whose argument defaults are members of them.
    py::object state = make_vocabulary(m, "ActivityState", {"IN_PROGRESS", "SUCCESSFUL", "WARNING", "ERROR"});
    ClassBuilder c(m, "ActivityLog");
    // Leaving the state out gives SUCCESSFUL, while an explicit None gives WARNING. Surplus
    // arguments are accepted and not read.
    c.method(Fn("__init__").arg("self").arg("activity_state", state.attr("SUCCESSFUL")).arg("activity_text", py::none())
                 .arg("activity_type", m.attr("ActivityType").attr("SYS_LOG")).arg("username", py::none())
                 .var_args().var_kwargs(),
             init);
    c.static_method(Fn("create_from_dict").arg("activity_log_dict"), create_from_dict);
    c.method(Fn("belongs_to").arg("self").arg("username").returns("bool"), [](Args& a) -> py::object {
        return py::bool_(py::object(a[0].attr("activity_username")).equal(a[1]));
    });
    c.property("is_comment", type_is("COMMENT"));
    c.property("is_sys_log", type_is("SYS_LOG"));
    c.build();
}

}  // namespace hlv::sheetdoc
