/*
 * Loads one property of a saved dictionary into an object that already exists. The entry point
 * runs copy_field, which tests the inputs in turn, leaves the attribute as it was when one does
 * not fit, and otherwise sets the value as saved or converted by a class, an enum or a date
 * parser. Problems go to the CORE logger, so the None it returns does not tell success from
 * failure.
 */
#include "core_types/deserializer.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "core_types/shared.hpp"

namespace hlv::core_types {

namespace {

// Positions of the arguments in Args. They must follow the order in which module.cpp declares
// deserialize, from new_instance at 0 to is_date at 6.
enum Slot : std::size_t { kInstance, kDict, kProperty, kChild, kIsList, kEnum, kIsDate };

void report(const char* level, py::handle msg, py::handle exc_info) {
    try {
        py::dict kw;
        kw["exc_info"] = exc_info;
        get_logger("CORE").attr(level)(msg, **kw);
    } catch (py::error_already_set&) {
        print_err(py::str(msg).cast<std::string>());
    }
}

// warn and fail serve mismatches found by a test, where no exception is being handled, so they ask
// for no traceback.
void warn(const py::object& msg) { report_warning(msg, py::bool_(false)); }
void fail(const py::object& msg) { report_error(msg, py::bool_(false)); }

py::object class_name(py::handle cls) {
    return has_attr(cls, py::str("__name__")) ? py::str(cls.attr("__name__")) : py::str("Unknown");
}

// Needs kChild or kEnum to be set; the callers test this first, since with neither the look-up
// would run on None.
py::object converted(Args& a, py::handle value) {
    if (!a.is_none(kChild)) return a[kChild].attr("create_from_dict")(value);
    return a[kEnum].attr("from_value")(value);
}

// Steps of deserialize up to the setting of the attribute.
void copy_field(Args& a) {
    const py::object& saved = a[kDict];
    py::str name(a[kProperty]);
    if (saved.is_none()) return warn(py::str("Potential deserialization issue: serialized_dict is none"));
    if (!saved.contains(a[kProperty])) {
        return warn(py::str("Potential deserialization issue: ") + name +
                    py::str(" is not in serialized_dict\nAre you using a newer version of the App to load .hlv file?"));
    }
    // A saved None counts as "no value": the attribute keeps what the constructor gave it, and no
    // message is logged.
    if (saved[a[kProperty]].is_none()) return;
    if (!has_attr(a[kInstance], a[kProperty])) {
        return warn(py::str("Potential deserialization issue: Cannot find ") + name + py::str(" in ") +
                    py::str(py::type::handle_of(a[kInstance]).attr("__name__")) +
                    py::str("\nAre you using an older App version to load a newer .hlv file?"));
    }
    if (!a.is_none(kChild)) {
        check(a.is_none(kEnum), "Cannot use both child_class and enum_class");
        if (!has_attr(a[kChild], py::str("create_from_dict"))) {
            return fail(py::str("Deserialization failed for ") + class_name(a[kChild]) +
                        py::str(" since it did not implement create_from_dict"));
        }
    }
    if (!a.is_none(kEnum)) {
        check(a.is_none(kChild), "Cannot use both child_class and enum_class");
        if (is_set(a[kIsList])) return fail(py::str("Enum lists are not implemented"));
        if (!has_attr(a[kEnum], py::str("from_value"))) {
            return fail(py::str("Deserialization failed for ") + class_name(a[kEnum]) +
                        py::str(" enum since it did not implement from_value"));
        }
    }
    py::object value = saved[a[kProperty]];
    if (is_set(a[kIsList])) {
        // Built aside and set only when complete: a failing item leaves the default.
        py::list items;
        for (py::handle item : py::iter(value)) {
            items.append(a.is_none(kChild) ? py::reinterpret_borrow<py::object>(item) : converted(a, item));
        }
        py::setattr(a[kInstance], a[kProperty], items);
    } else if (!a.is_none(kChild) || !a.is_none(kEnum)) {
        py::setattr(a[kInstance], a[kProperty], converted(a, value));
    } else if (is_set(a[kIsDate])) {
        py::object parsed = import_attr("halvoracore.util", "HLVDateUtil").attr("parse")(value);
        // The parser signals an unreadable date with None. Returning here keeps that None from
        // replacing the attribute's present value.
        if (parsed.is_none()) return fail(py::str("Couldn't convert date value : ") + py::str(value));
        py::setattr(a[kInstance], a[kProperty], parsed);
    } else {
        py::setattr(a[kInstance], a[kProperty], value);
    }
}

}  // namespace

void report_error(py::handle msg, py::handle exc_info) { report("error", msg, exc_info); }

void report_warning(py::handle msg, py::handle exc_info) { report("warning", msg, exc_info); }

py::object deserialize(Args& a) {
    try {
        copy_field(a);
    } catch (py::error_already_set& e) {
        // With exc_info true, Python's logging reads the exception being handled, so this object
        // has to live until the report is done.
        HandledException handled(e);
        report_error(py::str("Could deserialize ") + py::str(a[kProperty]), py::bool_(true));
    }
    return py::none();
}

}  // namespace hlv::core_types
