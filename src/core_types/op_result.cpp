/*
 * Builds an operation result from constructor arguments and renders it as text or JSON. A given
 * status is checked and stored as it is; otherwise the flags select one, and exc_info also folds
 * the current Python exception into the texts. The JSON form is a dump of the instance's
 * attributes, and reading it back passes them as keyword arguments to the constructor, so
 * attribute names and constructor parameter names have to agree.
 */
#include "core_types/op_result.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "core_types/shared.hpp"

namespace hlv::core_types {

namespace {

// The five status texts, in the order the status check tries them.
const char* const kStatuses[] = {"success", "warning", "error", "still_working", "unknown"};

// Positions in the argument array. Slot 0 is self, so the list starts at 1, and its order must
// follow the __init__ signature.
enum Slot : std::size_t {
    kUnknown = 1, kSuccess, kWarning, kError, kStillWorking, kStatus, kMsg, kDetails,
    kExcInfo, kExcMsgInDetailsOnly, kErrorCode, kProcessUuid, kUserError
};

bool is_known_status(py::handle status) {
    for (const char* known : kStatuses)
        if (status.equal(py::str(known))) return true;
    return false;
}

// Folds the exception being handled into msg and details.
void add_exception_texts(Args& a) {
    py::tuple info = import_attr("sys", "exc_info")();
    const bool handled = !info[0].is_none();
    py::object occurred;
    if (handled) occurred = py::object(info[0].attr("__name__")) + py::str(" occurred: ") + py::str(info[1]);

    // The exception text stays out of msg only when the flag is set and the caller gave a msg.
    // Otherwise msg "Load failed" with ValueError("bad") becomes "Load failed", a blank line, then
    // "ValueError occurred: bad".
    if (!(is_set(a[kExcMsgInDetailsOnly]) && is_set(a[kMsg]))) {
        py::object msg = is_set(a[kMsg]) ? py::str(a[kMsg]) + py::str("\n\n") : py::str("");
        a[kMsg] = handled ? msg + occurred : msg;
    }
    py::object details = is_set(a[kDetails]) ? py::str(a[kDetails]) + py::str("\n\n") : py::str("");
    if (handled) details = details + occurred + py::str("\n\n");
    a[kDetails] = details + import_attr("traceback", "format_exc")();
}

// Steps 3 to 8 of the constructor: the flags choose the status.
py::str status_from_flags(Args& a) {
    bool error = is_set(a[kError]);
    // An explicit error=False counts as given, which keeps the lone success=False rule below from
    // applying.
    const bool error_given = !a.is_none(kError) || is_set(a[kExcInfo]);
    if (is_set(a[kExcInfo])) {
        error = true;
        add_exception_texts(a);
    }
    const bool success = is_set(a[kSuccess]), warning = is_set(a[kWarning]);
    const bool still_working = is_set(a[kStillWorking]);

    py::str status;
    // Provisional: a later branch can overwrite it. With success=False alone no flag is true, so
    // this sets "unknown", then the failure rule sets error and the status ends as "error".
    if (is_set(a[kUnknown]) || !(success || warning || error || still_working)) status = py::str("unknown");
    if (success) {
        status = py::str("success");
        // Two true flags among success, warning, error and still_working contradict each other and
        // fail a check.
        check(!(warning || error || still_working), "");
    } else if (!a.is_none(kSuccess) && a.is_none(kWarning) && a.is_none(kStillWorking) && !error_given) {
        // A success flag given as false, with nothing else said, is a failure.
        error = true;
    }
    if (warning) {
        status = py::str("warning");
        check(!(success || error || still_working), "");
    }
    if (error) {
        status = py::str("error");
        check(!(success || warning || still_working), "");
    }
    if (still_working) {
        status = py::str("still_working");
        check(!(success || warning || error), "");
    }
    return status;
}

}  // namespace

py::object op_result_init(Args& a) {
    py::object self = a[0];
    self.attr("process_uuid") = a[kProcessUuid];
    self.attr("user_error") = a[kUserError];
    if (is_set(a[kStatus])) {
        check(is_known_status(a[kStatus]), "");
        self.attr("status") = a[kStatus];
    } else {
        // Has to run before msg and details are stored, because exc_info rewrites those two slots.
        // With an explicit status this call is skipped, so the flags and exc_info have no effect.
        self.attr("status") = status_from_flags(a);
    }
    self.attr("msg") = a[kMsg];
    self.attr("details") = a[kDetails];
    self.attr("error_code") = a[kErrorCode];
    return py::none();
}

py::object op_result_to_json(py::handle self) { return json_dumps(self.attr("__dict__")); }

py::object op_result_from_json(py::handle json_str) {
    py::object decoded = json_loads(json_str);
    // Valid JSON such as a list or a number cannot be unpacked into keyword arguments, so it gets
    // a TypeError worded like Python's own.
    if (!PyDict_Check(decoded.ptr())) {
        raise(PyExc_TypeError, std::string(kModule) + ".OPResult() argument after ** must be a mapping, not " +
                                   Py_TYPE(decoded.ptr())->tp_name);
    }
    return own("OPResult")(**py::reinterpret_borrow<py::dict>(decoded));
}

py::object op_result_msgs(py::handle self) {
    py::object msg = self.attr("msg"), details = self.attr("details");
    if (is_set(details)) return py::str(msg) + py::str("\nDetails: ") + py::str(details);
    return is_set(msg) ? msg : py::str("");
}

py::object op_result_is_unauthorized(py::handle self) {
    if (!is_set(self.attr("error"))) return py::bool_(false);
    py::object code = self.attr("error_code");
    if (code.is_none()) return py::bool_(false);
    return py::bool_(code.is(own("OPResultErrorCode").attr("UNAUTHORIZED_OPERATION")));
}

py::object op_result_str(py::handle self) {
    py::object text = self.attr("status").attr("upper")();
    py::object msg = self.attr("msg"), details = self.attr("details");
    // Status "error" with msg "x" and details "y" reads "ERROR: x", then "Details:" and "y" on
    // lines of their own.
    if (is_set(msg)) text = text + py::str(": ") + msg;
    if (is_set(details)) text = text + py::str("\nDetails:\n") + details;
    return text;
}

}  // namespace hlv::core_types
