// Publishing from a local folder: a model version on the model host, an app
// version on the app host, workflow files into a workflow service's git
// repository.  Every refused step raises SystemError; nothing is undone.
#include "region_hub/region.hpp"

namespace hlv::region_hub {

namespace {

using namespace pybind11::literals;

// The text in `what` ends with its own newline or space, since the details are appended straight
// after it. Being noreturn, it lets callers read the checked value on the next line without a
// branch of their own.
[[noreturn]] void refused(const std::string& what, py::handle result) {
    raise(PyExc_SystemError, what + msg_and_details(result));
}

// Goes by Python truth, so a `success` of None or 0 counts as a failure just as False does.
bool failed(py::handle result) { return !truthy(result.attr("success")); }

// The host comes from the k8s configuration of the console client's region, not from the `url`
// this region was made with.
py::object base_url(py::handle self) { return self.attr("_console_client").attr("region").attr("k8s_config").attr("host_url"); }

py::object cwd() { return import_attr("os", "getcwd")(); }

// The model's console id: found by prefix and name, else created under the prefix.
py::object model_id_for(py::handle client, py::handle prefix, py::handle model_name) {
    // A lookup that failed and one that found nothing are treated alike: both go on to create the
    // model. An error therefore surfaces only if the prefix lookup or the creation is refused as
    // well.
    py::tuple found = client.attr("get_model_by_prefix_and_name")("prefix"_a = prefix, "model_name"_a = model_name);
    if (truthy(found[1].attr("success")) && !found[0].is_none()) return found[0].attr("model_id");
    py::object prefix_record = client.attr("get_model_prefix")("prefix"_a = prefix);
    // The prefix itself must already exist; only the model below it is made here.
    if (prefix_record.is_none())
        raise(PyExc_SystemError, "Could not upload model files \nModelPrefix not found with prefix : " + text(prefix));
    py::object prefix_key = prefix_record.attr("key");
    py::tuple created = client.attr("create_model")("name"_a = model_name, "prefix_key"_a = prefix_key);
    if (failed(created[1]) || created[0].is_none())
        refused("Could not upload model files \nCouldn't create model with prefix_key : " + text(prefix_key) + " \n",
                created[1]);
    // Here the first element is already the id, while the lookup above gives a record whose
    // `model_id` is read.
    return created[0];
}

// Each step needs a value from the one before: the model id opens a version, the id also gets the
// upload token, the token and version number go with the files, and the version's id is published.
// If the upload is refused, the version record already made stays on the console, unpublished.
py::object deploy_model(Args& a) {
    py::object self = a[0], deployment_key = a[1], prefix = a[2], model_name = a[3];
    // Only None selects the current folder; an empty string is passed on as it was given.
    py::object folder = a[4].is_none() ? cwd() : a[4];
    py::object client = self.attr("_console_client");
    py::object model_id = model_id_for(client, prefix, model_name);
    // The record in version[0] serves twice: its `version` labels the upload and its `id` is what
    // gets published.
    py::tuple version = client.attr("create_model_meta_version")("model_id"_a = model_id,
                                                                 "deployment_key"_a = deployment_key);
    if (version[0].is_none() || failed(version[1]))
        refused("Could not create model version for model upload. \n", version[1]);
    py::tuple token = client.attr("get_model_token")(model_id, "upload"_a = true);
    if (token[0].is_none() || failed(token[1])) refused("Could not get token for model upload. \n", token[1]);
    py::tuple uploaded = package_attr("model_hosting", "ModelHostClient")().attr("upload_model_files")(
        "host_url"_a = base_url(self), "deployment_key"_a = deployment_key, "token"_a = token[0], "prefix"_a = prefix,
        "model_id"_a = model_id, "model_name"_a = model_name, "version"_a = version[0].attr("version"),
        "model_dir"_a = folder);
    if (failed(uploaded[1])) refused("Could not upload model files. \n", uploaded[1]);
    // Publishing comes after the upload has been accepted, so a version whose files were refused
    // is not published.
    py::object published = client.attr("publish_model_meta_version")(version[0].attr("id"));
    if (failed(published)) refused("Could not publish model as new version. \n", published);
    // Reloads at once, so that `model_list` need not wait for its period to run out. A refused
    // reload is logged there and does not turn a finished deployment into an error.
    self.attr("reload_model_list")();
    self.attr("logger").attr("info")("Model metadata URL: " + text(uploaded[0]));
    return py::none();
}

// Follows the same chain as deploy_model, but returns the two addresses the app host reports.
py::object deploy_app(Args& a) {
    py::object self = a[0], setting_key = a[1], prefix = a[2], app_name = a[3], folder = a[4];
    // `app_dir` defaults to None in the signature but has no fallback to the current folder,
    // unlike `model_dir`. Both checks come before the first console call, so nothing has been
    // created yet when one fails.
    check(truthy(folder), "No app_dir provided");
    check(truthy(setting_key), "deployment_setting_key not provided");
    py::object client = self.attr("_console_client");
    py::object prefix_record = client.attr("get_app_prefix")("prefix"_a = prefix);
    if (prefix_record.is_none())
        raise(PyExc_SystemError, "Could not upload app files \nAppPrefix not found with prefix: " + text(prefix));
    py::object prefix_key = prefix_record.attr("key");
    // An app already known under this name and prefix can be used again, so a repeated deployment
    // adds a version to it. The visible name, description and icon are passed on as given, None
    // included.
    py::tuple app = client.attr("get_or_create_app")("name"_a = app_name, "prefix_key"_a = prefix_key,
                                                     "deployment_setting_key"_a = setting_key, "visible_name"_a = a[5],
                                                     "description"_a = a[6], "icon"_a = a[7]);
    py::object app_id = app[0];
    if (failed(app[1]) || app_id.is_none())
        refused("Could not upload app files \nCould not create app with prefix_key : " + text(prefix_key) + " \n", app[1]);
    py::tuple version = client.attr("create_app_meta_version")("app_id"_a = app_id,
                                                               "deployment_setting_key"_a = setting_key);
    // Logged before the result is tested, hence the guard against a missing record. For prefix
    // "tools", name "plot", version 3 and id 7 it reads "Creating tools/plot/v3/ (app id: 7)".
    if (!version[0].is_none())
        self.attr("logger").attr("info")("Creating " + text(prefix) + "/" + text(app_name) + "/v" +
                                         text(version[0].attr("version")) + "/ (app id: " + text(app_id) + ")");
    if (version[0].is_none() || failed(version[1]))
        refused("Could not create app version for app upload. \n", version[1]);
    py::tuple token = client.attr("get_app_token")(app_id, "upload"_a = true);
    if (token[0].is_none() || failed(token[1])) refused("Could not get token for app upload. \n", token[1]);
    py::tuple uploaded = package_attr("app_hosting", "AppHostClient")().attr("upload_app_files")(
        "host_url"_a = base_url(self), "token"_a = token[0], "prefix"_a = prefix, "app_id"_a = app_id,
        "app_name"_a = app_name, "version"_a = version[0].attr("version"), "app_dir"_a = folder);
    if (failed(uploaded[1])) refused("Could not upload app files. \n", uploaded[1]);
    py::object published = client.attr("publish_app_meta_version")(version[0].attr("id"));
    if (failed(published)) refused("Could not publish app as new version. \n", published);
    self.attr("reload_app_list")();
    // The upload's answer is read for its addresses only once both the upload and the publishing
    // have succeeded.
    py::object ui = uploaded[0].attr("ui_url"), api = uploaded[0].attr("api_url");
    self.attr("logger").attr("info")(
        "App version deployment is completed. Note: you can remove version to use the default.\n  UI: " + text(ui) +
        "\n API: " + text(api));
    return py::make_tuple(ui, api);
}

// A workflow key names one folder under the user's folder of the repository:
// it may not climb out of it or reach into another user's.  Not an
// assertion that -O would skip: the key becomes a path on the console's side.
void check_dag_key(py::handle dag_key) {
    // None becomes the empty string, so a missing key is refused with the same message as an empty
    // one.
    std::string key = truthy(dag_key) ? text(dag_key) : std::string();
    // "daily" and "..x" pass as single folder names; "", ".", "..", "a/b" and "a\b" are refused.
    bool plain = !key.empty() && key != "." && key != ".." && key.find('/') == std::string::npos &&
                 key.find('\\') == std::string::npos;
    if (!plain) raise(PyExc_AssertionError, "Invalid dag_key '" + key + "': it must be one folder name, without '/' or '\\'");
}

// The key is checked first, before the token is read or the deploy manager created.
py::object deploy_workflow(Args& a) {
    py::object self = a[0], service_key = a[1], dag_key = a[2];
    // Any false value, an empty string as well as None, selects the current folder here.
    py::object folder = truthy(a[3]) ? a[3] : cwd();
    check_dag_key(dag_key);
    // Logging out leaves an empty refresh token behind, which does not satisfy this check.
    py::object refresh_token = self.attr("refresh_token");
    check(truthy(refresh_token), "Could not get Refresh token");
    py::object manager = package_attr("dag_deploy", "WorkflowDeployMgrFactory")
                             .attr("create")("host_url"_a = self.attr("url"), "refresh_token"_a = refresh_token);
    // User "ann" and key "daily" give "ann/daily". The key is joined unchanged, which is why
    // check_dag_key has to run before this.
    py::object destination = py::str(self.attr("username")) + py::str("/") + py::str(dag_key);
    py::object result = manager.attr("deploy_workflow")("workflow_service_key"_a = service_key,
                                                        "destination_dir_path"_a = destination,
                                                        "files_dir_path"_a = folder);
    if (failed(result)) raise(PyExc_SystemError, "Could not deploy workflow files. \n" + msgs(result));
    self.attr("logger").attr("info")("Deploy workflow files finished.");
    return py::none();
}

}  // namespace

// The order of the arguments declared here fixes the indexes the functions read: a[0] is the
// region, a[1] the first declared argument, and so on. Inserting one means renumbering the
// matching function.
void add_deploy(ClassBuilder& c) {
    c.method(method("deploy_model")
                 .arg("deployment_key", "str")
                 .arg("prefix", "str")
                 .arg("model_name", "str")
                 .arg("model_dir", py::none(), "str | None")
                 .returns("None"),
             deploy_model);
    c.method(method("deploy_app")
                 .arg("deployment_setting_key", "str")
                 .arg("prefix", "str")
                 .arg("app_name", "str")
                 .arg("app_dir", py::none(), "str | None")
                 .arg("visible_name", py::none(), "str | None")
                 .arg("description", py::none(), "str | None")
                 .arg("icon", py::none(), "str | None")
                 .returns("tuple[str, str]"),
             deploy_app);
    // Further positional and keyword arguments are accepted, but deploy_workflow reads only the
    // three named ones.
    c.method(method("deploy_workflow")
                 .arg("service_key", "str")
                 .arg("dag_key", "str")
                 .arg("files_path", py::none(), "str | None")
                 .var_args()
                 .var_kwargs(),
             deploy_workflow);
}

}  // namespace hlv::region_hub
