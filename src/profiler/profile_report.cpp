#include "profiler/profile_report.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "profiler/report_text.hpp"

namespace hlv::profiler {

namespace {

constexpr Py_ssize_t kMaxTitle = 19;

struct ProfileCall {
    py::object df, df_to_compare, title, file;
    bool show_link = false;
    // Read by the error page: comparing is what usually breaks a profile.
    bool compared_data_sets = false;
    StandIns texts;
};

py::object profiler_attr(const char* name) { return import_attr("halvoracore.profiler", "Profiler").attr(name); }

// print(text): the text may carry any code point a path can hold.
void say(const py::object& text) { print_out(py::args(py::make_tuple(text))); }

// Runs `body(file)` on the file opened in `mode`, closing it on every path, as `with open(...)` would.
// Reports are UTF-8 whatever the locale says: the report library writes them so.
template <class Body>
py::object with_open(const py::object& path, const char* mode, Body&& body) {
    py::object f = import_attr("builtins", "open")(path, mode, py::arg("encoding") = "utf-8");
    try {
        py::object result = body(f);
        f.attr("close")();
        return result;
    } catch (py::error_already_set&) {
        f.attr("close")();
        throw;
    }
}

py::object read_text(const py::object& path) {
    return with_open(path, "rt", [](const py::object& f) { return f.attr("read")(); });
}

void write_text(const py::object& path, const py::object& text) {
    with_open(path, "wt", [&](const py::object& f) { return f.attr("write")(text); });
}

py::object load_report_class() {
    // The report library sends usage analytics to its maker unless told not to;
    // a user's own setting of the switch stands.
    py::module_::import("os").attr("environ").attr("setdefault")("YDATA_PROFILING_NO_ANALYTICS", "True");
    try {
        return import_attr("ydata_profiling", "ProfileReport");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        HandledException scope(e);
        py::object error = py::handle(PyExc_OSError)("Profiler is not installed. Please consider using a fresh Worker");
        error.attr("__cause__") = e.value();
        PyErr_SetObject(PyExc_OSError, error.ptr());
        throw py::error_already_set();
    }
}

void make_folder(const py::object& file) {
    py::object folder = import_attr("os.path", "dirname")(file);
    if (!py::bool_(folder) || import_attr("os.path", "exists")(folder).cast<bool>()) return;
    say(py::str(" > ") + folder + py::str(" doesn't exist, creating"));
    import_attr("os", "makedirs")(folder);
}

py::object short_title(const py::object& title) {
    Py_ssize_t length = py::len(title);
    if (length <= kMaxTitle) return title;
    py::object head = title[py::slice(0, 12, 1)];
    py::object tail = title[py::slice(length - 5, length, 1)];
    return head + py::str("..") + tail;
}

// The report library pinned here has no dark_mode switch any more; its dark
// look is the flatly theme with this primary colour, which is what that switch set.
py::object build_report(StandIns& texts, const py::object& report_class, const py::object& df,
                        const py::object& title) {
    py::dict style;
    style["logo"] = profiler_attr("PROFILE_REPORT_LOGO_B64");
    style["theme"] = "flatly";
    style["primary_color"] = "#2c3e50";
    py::dict html;
    html["style"] = style;
    return report_class(texts.frame(df), py::arg("title") = texts.text(title), py::arg("progress_bar") = true,
                        py::arg("html") = html);
}

void show_link(const py::object& file) {
    try {
        py::object link = import_attr("IPython.display", "FileLink")(file);
        import_attr("IPython.display", "display")(link);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        say(py::str("Could not display link to: ") + file + py::str(". Please open file directly.\n") +
            py::str(e.value()));
    }
}

void run_profile(ProfileCall& call) {
    py::object report_class = load_report_class();
    if (!call.file.attr("endswith")(".html").cast<bool>()) call.file = call.file + py::str(".html");
    make_folder(call.file);
    py::object report = build_report(call.texts, report_class, call.df, short_title(call.title));
    if (!call.df_to_compare.is_none()) {
        call.compared_data_sets = true;
        py::object original = build_report(call.texts, report_class, call.df_to_compare, py::str("Original"));
        report = report.attr("compare")(original);
    }
    report.attr("to_file")(call.file);
    if (call.texts.any()) write_text(call.file, call.texts.restore(read_text(call.file)));
    profiler_attr("_format_report")(call.file);
    say(py::str("\n > Completed profile and saved to: ") + call.file + py::str(". Click the below link to open.\n"));
    if (call.show_link) show_link(call.file);
}

// The page shows texts of the failure, which may quote data or code: they go
// in escaped, so a "<" in them is shown and not taken as markup.
py::object error_page(const ProfileCall& call, const py::error_already_set& e) {
    py::object traceback = import_attr("halvoracore.core_types", "Err").attr("get_err_traceback")();
    py::str advice(call.compared_data_sets
                       ? "<p>Please <b>retry without comparing</b> to original dataset since comparing while "
                         "profiling is an <b>error-prone</b> operation.</p>"
                       : "");
    return py::str("\n<!DOCTYPE html>\n<html>\n<body style=\"font-family: Arial, Helvetica, sans-serif;\">\n\n"
                   "<h3>A profiling error occurred.</h3>\n\n") +
           advice + py::str("\n\n<h4>Error Details</h4>\n\n<p>") + shown_text(e.type().attr("__name__")) +
           py::str(": ") + shown_text(e.value()) + py::str(".</p>\n\n<hr />\n\n<p><small>") + shown_text(traceback) +
           py::str("</small></p>\n\n</body></html>");
}

}  // namespace

py::object profile(Args& a) {
    ProfileCall call{a[0], a[1], a[2], a[3], py::bool_(a[4]), false, StandIns()};
    try {
        run_profile(call);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        HandledException scope(e);
        write_text(call.file, error_page(call, e));
        say(py::str(" > Saved profile error to: ") + call.file);
        throw;
    }
    return py::none();
}

py::object format_report(Args& a) {
    py::object text = read_text(a[0]).attr("replace")(".footer-text{", ".footer-text{\n    font-size: 2px;");
    write_text(a[0], text);
    return py::none();
}

}  // namespace hlv::profiler
