/*
 * Builds exception texts, prints errors and warnings, and supplies the documentation links. The
 * texts rest on traceback.format_exc, which describes the exception being handled at the time of
 * the call, so they are meant to be asked for inside an except block.
 */
#include "core_types/err.hpp"

#include "common/pyutil.hpp"

namespace hlv::core_types {

namespace {

const char* const kDocsBaseUrl = "https://docs.halvora.com";
const char* const kTutorialPath = "/tutorial/start/";

py::object format_exc() { return import_attr("traceback", "format_exc")(); }

// Only the Exception family is turned into a text; the others propagate.
py::object no_details(py::error_already_set& e) {
    // The bare throw passes on the exception the caller has caught, so this may be called only
    // from inside a catch block.
    if (!e.matches(PyExc_Exception)) throw;
    return py::str("Could not receive error details. ") + py::str(e.value());
}

}  // namespace

py::object get_err_traceback() {
    try {
        return py::str(format_exc());
    } catch (py::error_already_set& e) {
        return no_details(e);
    }
}

py::object get_ex_details(py::handle ex) {
    try {
        py::object text = py::str("");
        if (!ex.is_none()) text = py::object(ex.attr("__class__").attr("__name__")) + py::str(": ") + py::str(ex);
        // The first line comes from ex, the rest from the exception being handled. For
        // ValueError("bad") the text starts "ValueError: bad"; outside a handler the rest is
        // "NoneType: None".
        return text + py::str("\n") + format_exc();
    } catch (py::error_already_set& e) {
        return no_details(e);
    }
}

void print_error(py::handle m, py::handle e) {
    try {
        // e only decides whether a traceback is added; its own text is not printed separately.
        if (!e.is_none()) {
            py::object text = py::str("Error: ") + py::str(m) + py::str("\n") + get_err_traceback();
            hlv::print_err(py::args(py::make_tuple(text)));
        } else {
            hlv::print_err(py::args(py::make_tuple(py::str("Error: "), m)));
        }
    } catch (py::error_already_set&) {
        // The error stream itself failed: say it on the output stream.
        hlv::print_out(py::args(py::make_tuple(m, e)));
    }
}

void print_warning(py::handle m) { hlv::print_err(py::args(py::make_tuple(m))); }

std::vector<std::pair<std::string, py::object>> docs_page_urls() {
    return {
        {"BASE_URL", py::str(kDocsBaseUrl)},
        {"DISPLAY_TUTORIAL_IN_BROWSER", py::bool_(true)},
        {"TUTORIAL", py::str(std::string(kDocsBaseUrl) + kTutorialPath)},
        {"TUTORIAL_DEV", py::str(std::string("http://127.0.0.1:8000") + kTutorialPath)},
    };
}

}  // namespace hlv::core_types
