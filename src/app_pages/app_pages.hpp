// app_pages: what hosted Streamlit apps need at run time (page set-up and the
// sign-on of their users, `StHelper`), the analysis and local call of an
// app's API function, and the notebook namespace `apps`.  Streamlit, PyJWT
// and pydantic are imported inside the operations that use them.
#pragma once
#include "common/pch.hpp"

namespace hlv::app_pages {

namespace py = pybind11;

py::object own(const char* name);
py::object streamlit();
py::object run_context();
bool truthy(py::handle value);

// Sign-on
void authenticate(py::handle must_be_admin);
py::tuple validate_access_token(py::handle token);
py::object app_path(py::handle headers);
[[noreturn]] void instant_navigate_to(py::handle url);
[[noreturn]] void error_and_stop(py::handle error, py::handle error_details);

// Page set-up
void secure_page(const py::object* args);
py::object user_is_admin();

// API functions
py::object analyze_function(py::handle func, py::handle globals_dict);
py::object analyze_module(py::handle module);
py::object call_api(py::handle api_module, py::handle payload, py::handle is_admin);

// The `apps` namespace
py::object deploy(const py::object* args);
py::object session_token(py::handle api_url, py::handle app_id, py::handle for_upload);
py::object find_first_py(py::handle directory);
void test_app(py::handle app_dir, py::handle kill_existing_app);

}  // namespace hlv::app_pages
