// The namespace `apps` hands deployment and tokens to the current region,
// and chooses an app folder's entry file.
#include "app_pages/app_pages.hpp"
#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv::app_pages {

namespace {

// Requests to deploy an app or to get its API session token are forwarded to the region the hub
// returns at the time of the call; with no region, a ConnectionError is raised before anything is
// forwarded. Choosing an entry file needs no region, since it only lists a folder and applies a
// naming rule. Nothing is kept between calls.
constexpr const char* kDeployFields[] = {"deployment_setting_key", "prefix",      "app_name", "app_dir",
                                         "visible_name",           "description", "icon"};

py::object current_region() {
    py::object region = hlv::import_attr("halvoracore.region_hub", "regions").attr("current_region")();
    if (region.is_none()) hlv::raise(PyExc_ConnectionError, "Could not connect to current region");
    return region;
}

}  // namespace

py::object deploy(const py::object* args) {
    py::object region = current_region();
    py::dict kw;
    // Names and values pair by position, so kDeployFields, the parameters declared for `deploy` in
    // module.cpp and the index 3 below must change together.
    for (std::size_t i = 0; i < std::size(kDeployFields); ++i) kw[kDeployFields[i]] = args[i];
    // This follows the loop because the loop has already stored the None under app_dir.
    if (args[3].is_none()) kw["app_dir"] = py::module_::import("os").attr("getcwd")();
    return region.attr("deploy_app")(**kw);
}

py::object session_token(py::handle api_url, py::handle app_id, py::handle for_upload) {
    py::object token = current_region().attr("get_app_api_session_token")(
        py::arg("api_url") = api_url, py::arg("app_id") = app_id, py::arg("for_upload") = for_upload);
    hlv::check(truthy(token), "Could not get token");
    return token;
}

py::object find_first_py(py::handle directory) {
    py::object os = py::module_::import("os");
    py::list py_files;
    bool has_home = false;
    for (py::handle name : os.attr("listdir")(directory)) {
        std::string text = py::str(name).cast<std::string>();
        // The length test comes first because size() - 3 is unsigned and would wrap for a shorter
        // name. The match is case-sensitive, so "main.PY" is skipped.
        if (text.size() < 3 || text.compare(text.size() - 3, 3, ".py") != 0) continue;
        py_files.append(name);
        has_home = has_home || text == "Home.py";
    }
    // A lone file is the entry whatever its name; Home.py matters only among several.
    if (py::len(py_files) == 1) return os.attr("path").attr("join")(directory, py_files[0]);
    if (py::len(py_files) == 0) {
        throw py::value_error(py::str("No Python files found in the app directory {}. Please add the app entry file, e.g. "
                                      "Home.py")
                                  .format(directory)
                                  .cast<std::string>());
    }
    if (has_home) return py::str("Home.py");
    throw py::value_error(py::str("More than one .py file found in the app directory: {} and none are named Home.py \n"
                                  "Please only have one .py file, or have at least one named the default Home.py")
                              .format(directory)
                              .cast<std::string>());
}

}  // namespace hlv::app_pages
