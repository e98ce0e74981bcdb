// The page set-up of a hosted app: the page configuration, then the user's
// sign-on where the process has an app id.
#include "app_pages/app_pages.hpp"
#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv::app_pages {

namespace {

// Sets up the Streamlit page and then, in a process that has an app id, starts the user's sign-on.
// The page configuration goes first so that whatever the sign-on writes, such as an error or a
// redirect, comes after it. The admin query does no sign-on itself; it reads the record the
// sign-on left in the browser session's state.
constexpr const char* kProductSite = "https://halvora.ai";
constexpr const char* kStreamlitSource = "https://github.com/streamlit/streamlit";

py::object core_def(const char* name) { return hlv::import_attr("halvoracore.core_types", "CoreDef").attr(name); }

py::object about_text() {
    return py::str("Served on [Halvora AI]({}) v{} ({})\n using [open source Streamlit libraries]({}).")
        .format(kProductSite, core_def("CORE_VERSION"), core_def("BUILD_DATE"), kStreamlitSource);
}

}  // namespace

// args: page_title, layout, initial_sidebar_state, menu_items, disable_authentication, must_be_admin
void secure_page(const py::object* args) {
    py::object st;
    try {
        st = streamlit();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        // The import error stays attached as the cause of the SystemError. Interrupts and other
        // non-Exception errors were already passed on unchanged.
        py::raise_from(e, PyExc_SystemError,
                       "Please install Streamlit to use apps with UI, or use the correct virtual environment.");
        throw py::error_already_set();
    }
    py::object title = args[0], icon = py::none();
    if (truthy(run_context().attr("running_on_apphost"))) {
        icon = core_def("APPHOST_HLV_ICON");
        // A title "Sales" becomes "Sales | Halvora AI"; None or an empty title becomes "Halvora
        // AI".
        title = truthy(args[0]) ? py::object(py::str("{} | Halvora AI").format(args[0])) : py::object(py::str("Halvora AI"));
    }
    py::object menu = args[3].is_none() ? py::object(py::dict()) : args[3];
    // A menu passed by the caller is changed in place, and its own About entry is replaced.
    menu["About"] = about_text();
    st.attr("set_page_config")(py::arg("page_title") = title, py::arg("page_icon") = icon, py::arg("layout") = args[1],
                               py::arg("initial_sidebar_state") = args[2], py::arg("menu_items") = menu);
    // The id is compared with None rather than tested for truth, so an app id of 0 still signs in.
    if (!truthy(args[4]) && !run_context().attr("apphost_app_id").is_none()) {
        own("StHelper").attr("_authenticate")(py::arg("must_be_admin") = args[5]);
    }
}

py::object user_is_admin() {
    py::object state = streamlit().attr("session_state");
    // Without a record, as when authentication is disabled, the answer is False rather than an
    // error.
    if (py::bool_(state.attr("__contains__")("hlv_session"))) return state.attr("hlv_session").attr("is_admin");
    return py::bool_(false);
}

}  // namespace hlv::app_pages
