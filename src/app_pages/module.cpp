// app_pages: `HlvStSession`, `StHelper`, `ApiFuncMeta`, `APIFuncAnalyzer` and
// the namespace `apps`.  Loading the module imports none of Streamlit, PyJWT
// or pydantic.
#include "app_pages/app_pages.hpp"
#include "common/namespace_class.hpp"
#include "common/pyutil.hpp"

namespace py = pybind11;
using hlv::Args;
using hlv::Fn;
namespace ap = hlv::app_pages;

namespace hlv::app_pages {

// Registers the Python classes of the extension and supplies the small lookups its other sources
// share. The method bodies are lambdas that take their values from Args by position and pass them
// to the C++ functions of the namespace. Those functions in turn reach the package's classes and
// constants through `own`, by name and at call time, so a name registered here is also a contract
// with the C++ side. The helper class must be added before `apps`, which reads it back from the
// module.
py::object own(const char* name) { return hlv::import_attr("halvoracore.app_pages", name); }
py::object streamlit() { return py::module_::import("streamlit"); }
py::object run_context() { return hlv::import_attr("halvoracore.run_context", "run_context_glbl"); }

// PyObject_IsTrue gives -1 when the value's own truth test raises. Throwing then carries the
// Python error onward instead of leaving it pending behind a wrong answer.
bool truthy(py::handle value) {
    int truth = PyObject_IsTrue(value.ptr());
    if (truth < 0) throw py::error_already_set();
    return truth != 0;
}

}  // namespace hlv::app_pages

namespace {

// The interpreter of the worker's GenAI environment, and the address a test
// run serves on (all of the worker's interfaces, for its proxies).
constexpr const char* kGenAiPython = "/home/ubuntu/.venv/halvora_genai/bin/python3";
constexpr const char* kTestAppAddress = "0.0.0.0";

// The sign-on creates this record with token, expiry date and admin flag in that positional order,
// and keeps it in the session state as hlv_session. Its attributes are read back by name, so both
// the order and the names are relied on elsewhere.
void add_session(py::module_& m) {
    hlv::ClassBuilder c(m, "HlvStSession");
    c.method(Fn("__init__").arg("self").arg("access_token", "str").arg("expiry_date", "datetime")
                 .arg("is_admin", py::bool_(false), "bool"),
             [](Args& a) {
                 a[0].attr("access_token") = a[1];
                 a[0].attr("expiry_date") = a[2];
                 a[0].attr("is_admin") = a[3];
                 return py::none();
             });
    // Printing the record never shows the token.
    c.method(Fn("__str__").arg("self").returns("str"), [](Args&) -> py::object {
        return py::str("Halvora AI session instance, do not remove from Streamlit session.");
    });
    c.build();
}

// The underscored methods are registered because the C++ code calls them through the Python class:
// secure_page calls _authenticate, which calls _get_app_path and _validate_access_token. Renaming
// one here without its callers fails only when that path runs.
void add_helper(py::module_& m) {
    hlv::ClassBuilder c(m, "StHelper");
    c.attr("logger", hlv::get_logger("APPS"));
    c.static_method(Fn("secure_page")
                        .arg("page_title", py::none(), "Optional[str]")
                        .arg("layout", py::str("centered"), "'Layout'")
                        .arg("initial_sidebar_state", py::str("auto"), "'InitialSideBarState'")
                        .arg("menu_items", py::none(), "Optional['MenuItems']")
                        .arg("disable_authentication", py::bool_(false), "bool")
                        .arg("must_be_admin", py::bool_(false), "bool")
                        .returns("None"),
                    [](Args& a) {
                        // The six slots follow the order of the parameters above, and secure_page
                        // reads them by index: 4 is disable_authentication and 5 is must_be_admin.
                        py::object args[6];
                        for (std::size_t i = 0; i < 6; ++i) args[i] = a[i];
                        ap::secure_page(args);
                        return py::none();
                    });
    c.static_method(Fn("user_is_admin").returns("bool"), [](Args&) { return ap::user_is_admin(); });
    // The target function never returns, so the lambda has no return statement and must state its
    // result type; otherwise it would be deduced as void. The same holds for error_and_stop below.
    c.static_method(Fn("_instant_navigate_to").arg("url", "str").returns("None"),
                    [](Args& a) -> py::object { ap::instant_navigate_to(a[0]); });
    c.static_method(Fn("_get_app_path").arg("headers", "StreamlitHeaders").returns("str"),
                    [](Args& a) { return ap::app_path(a[0]); });
    c.static_method(Fn("error_and_stop").arg("error", "str").arg("error_details", py::none(), "Optional[str]"),
                    [](Args& a) -> py::object { ap::error_and_stop(a[0], a[1]); });
    c.static_method(Fn("_authenticate").arg("must_be_admin", py::bool_(false), "bool").returns("None"), [](Args& a) {
        ap::authenticate(a[0]);
        return py::none();
    });
    // The result is a tuple that the sign-on reads by index: expiry date, error, admin flag. The
    // error slot is tested before the other two are used.
    c.static_method(Fn("_validate_access_token").arg("token", "str"),
                    [](Args& a) -> py::object { return ap::validate_access_token(a[0]); });
    c.build();
}

void add_analysis(py::module_& m) {
    hlv::ClassBuilder meta(m, "ApiFuncMeta");
    meta.method(Fn("__init__").arg("self").arg("is_async", "bool").arg("payload_pydantic_type", py::none()), [](Args& a) {
        a[0].attr("is_async") = a[1];
        a[0].attr("payload_pydantic_type") = a[2];
        return py::none();
    });
    meta.build();
    hlv::ClassBuilder c(m, "APIFuncAnalyzer");
    c.attr("logger", hlv::get_logger("APPS"));
    c.static_method(Fn("analyze_function").arg("func").arg("globals_dict", "dict").returns("ApiFuncMeta"),
                    [](Args& a) { return ap::analyze_function(a[0], a[1]); });
    c.static_method(Fn("analyze_module").arg("module", "ModuleType").returns("ApiFuncMeta"),
                    [](Args& a) { return ap::analyze_module(a[0]); });
    c.build();
}

void add_apps(py::module_& m) {
    // This lookup fails while StHelper is not yet on the module.
    py::object helper = m.attr("StHelper");
    py::object staticmethod = py::module_::import("builtins").attr("staticmethod");
    hlv::ClassBuilder c(m, "apps");
    c.attr("logger", hlv::get_logger("APPS"));
    // Both callables are taken from StHelper once, while the module loads. Replacing the attribute
    // on StHelper later leaves `apps` with the earlier one.
    c.attr("secure_page", staticmethod(helper.attr("secure_page")));
    c.attr("user_is_admin", staticmethod(helper.attr("user_is_admin")));
    hlv::refuse_instances(c);
    // Three required parameters plus the four optional ones added by the loop make the seven
    // values copied below, in the order of kDeployFields.
    Fn deploy = Fn("deploy").arg("deployment_setting_key", "str").arg("prefix", "str").arg("app_name", "str");
    for (const char* name : {"app_dir", "visible_name", "description", "icon"}) deploy.arg(name, py::none(), "Optional[str]");
    // Additional positional and keyword arguments are accepted by the signature, but just the
    // seven named values are passed on.
    c.static_method(deploy.var_args("args").var_kwargs("kwargs").returns("Tuple[str, str]"), [](Args& a) {
        py::object args[7];
        for (std::size_t i = 0; i < 7; ++i) args[i] = a[i];
        return ap::deploy(args);
    });
    c.static_method(Fn("get_session_token")
                        .arg("api_url", py::none(), "Optional[str]")
                        .arg("app_id", py::none(), "Optional[int]")
                        .arg("for_upload", py::bool_(false), "bool")
                        .var_args("args")
                        .var_kwargs("kwargs")
                        .returns("str"),
                    [](Args& a) { return ap::session_token(a[0], a[1], a[2]); });
    c.static_method(Fn("_find_first_py").arg("directory", "str").returns("str"),
                    [](Args& a) { return ap::find_first_py(a[0]); });
    c.static_method(Fn("test_app").arg("app_dir", py::none(), "Optional[str]").arg("kill_existing_app", py::bool_(true), "bool")
                        .returns("None"),
                    [](Args& a) {
                        ap::test_app(a[0], a[1]);
                        return py::none();
                    });
    c.static_method(Fn("call_api").arg("api_module", "ModuleType").arg("payload").arg("is_admin", py::bool_(false), "bool"),
                    [](Args& a) { return ap::call_api(a[0], a[1], a[2]); });
    c.build();
}

}  // namespace

PYBIND11_MODULE(app_pages, m) {
    // The test run reads both constants back from the module through `own`, so the values that
    // count are the attributes at call time, not the C++ constants.
    m.attr("GENAI_PYTHON") = kGenAiPython;
    m.attr("TEST_APP_ADDRESS") = kTestAppAddress;
    add_session(m);
    add_helper(m);
    add_analysis(m);
    add_apps(m);
}
