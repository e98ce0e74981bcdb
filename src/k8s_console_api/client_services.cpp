// A region's add-on services (workflow, experiment and observability
// servers), their tokens, and the git push into a workflow repository.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "k8s_console_api/client.hpp"

namespace hlv::k8s_console_api {

namespace {

// Base of the service lookups below: the kind filters call it by its Python name and select on the
// class of the objects that the converter returns.
py::object get_external_services(Args& a) {
    py::object convert = converter(a[0], "convert_ext_svc_dict_to_external_svc");
    return call_list(a[0], api_url(a[0], py::str("externalservice/externalservices/")),
                     "Could not get external services list.", [&](py::handle record) { return convert(record); });
}

// Keeps the services of one kind; a failed list call passes through unchanged.
Impl kind_filter(const char* kind) {
    // kind is the name of a class in console_records. The test is isinstance, so subclasses count
    // too, and the order of the listing is kept. When no service is of that kind, the answer is an
    // empty list with the listing's successful result.
    return [=](Args& a) -> py::object {
        py::tuple listed = a[0].attr("get_external_services")();
        py::list kept;
        if (!listed[1].attr("success").cast<bool>()) return py::make_tuple(kept, listed[1]);
        py::object cls = import_attr("halvoracore.console_records", kind);
        for (py::handle service : listed[0])
            if (py::isinstance(service, cls)) kept.append(service);
        return py::make_tuple(kept, listed[1]);
    };
}

// Turns a search without a match into a result marked as an error, so that callers can tell it
// from a hit by the result alone, even though the listing itself succeeded.
py::object not_found(const std::string& msg) {
    py::dict kw;
    kw["error"] = py::bool_(true);
    kw["msg"] = py::str(msg);
    return import_attr("halvoracore.core_types", "OPResult")(**kw);
}

py::object get_workflow_service_by_key(Args& a) {
    py::object key = a[1];
    py::tuple listed = a[0].attr("get_workflow_services")();
    // The listing's own result is returned, so its failure is not reported as a missing service.
    if (!listed[1].attr("success").cast<bool>()) return py::make_tuple(py::none(), listed[1]);
    // The first service whose key equals the argument under Python equality wins, so text must
    // match in case as well.
    for (py::handle service : listed[0])
        if (py::object(service.attr("key")).equal(key)) return py::make_tuple(service, success());
    return py::make_tuple(py::none(), not_found("Service with key : " + std::string(py::str(key)) + " not found"));
}

// Either a key or a name selects the service, and one match is enough. The list order decides, not
// the kind of match: for key "k2" and name "a", a first entry with key "k1" and name "a" is
// returned even if "k2" follows.
py::object get_experiment_service(Args& a) {
    py::object key = a[1], name = a[2];
    check(given(key) || given(name), "service_key or service_name must be provided");
    py::tuple listed = a[0].attr("get_experiment_services")();
    if (!listed[1].attr("success").cast<bool>()) return py::make_tuple(py::none(), listed[1]);
    for (py::handle service : listed[0]) {
        // The given tests keep an argument that was left out from matching a service whose own
        // attribute is none.
        bool by_key = given(key) && py::object(service.attr("key")).equal(key);
        bool by_name = given(name) && py::object(service.attr("name")).equal(name);
        if (by_key || by_name) return py::make_tuple(service, success());
    }
    return py::make_tuple(py::none(), not_found("Service with key: " + std::string(py::str(key)) + " name: " +
                                                std::string(py::str(name)) + " not found"));
}

py::object get_external_service_token(Args& a) {
    Form form;
    // As with the model and app tokens, the key travels in the form of a GET, not in the address.
    form.add("ext_svc_key", a[1]);
    return call_pair(a[0], Call{"get", api_url(a[0], py::str("externalservice/externalservices/auth/")), form.fields},
                     "Could not get external service token",
                     token_in);
}

// Every file is read whole, one at a time, before the upload starts.
py::list upload_parts(py::handle file_paths) {
    py::list parts;
    py::object open = py::module_::import("builtins").attr("open");
    py::object basename = import_attr("os.path", "basename");
    for (py::handle path : file_paths) {
        py::object file = open(path, "rb");
        py::object content;
        try {
            content = file.attr("read")();
        } catch (py::error_already_set&) {
            // Closes the file on the failing path as well; the bare throw then passes the original
            // Python error on to the caller.
            file.attr("close")();
            throw;
        }
        file.attr("close")();
        py::object name = basename(path);
        // The folder is dropped and the base name is used twice: /tmp/a/flow.py becomes
        // ("flow.py", ("flow.py", content)). Files from different folders that share a base name
        // therefore get parts with the same name.
        parts.append(py::make_tuple(name, py::make_tuple(name, content)));
    }
    return parts;
}

py::object push_files_to_git(Args& a) {
    // Runs before the request is put together, so a path that cannot be opened or read raises here
    // and nothing is sent.
    py::list parts = upload_parts(a[3]);
    Form form;
    form.add("git_key", a[1]).add("push_folder", a[2]);
    // Unlike the other calls in this group, this one also fills in the file parts and a time limit
    // of its own, taken from CoreDef.
    Call call{"post", api_url(a[0], py::str("git/push/")), form.fields, parts,
              import_attr("halvoracore.core_types", "CoreDef").attr("GIT_PUSH_TIME_OUT_SECONDS")};
    return call_result(a[0], call, "Could not push files to git");
}

}  // namespace

void add_service_calls(ClassBuilder& cls) {
    cls.method(Fn("get_external_services").arg("self").returns("Tuple[List[ExternalService], OPResult]"),
               get_external_services);
    // get_workflow_service_by_key and get_experiment_service call the filtered listings by the
    // names registered here, so those names must stay in step with the lookups.
    cls.method(Fn("get_workflow_services").arg("self").returns("Tuple[List[WorkflowService], OPResult]"),
               kind_filter("WorkflowService"));
    cls.method(Fn("get_experiment_services").arg("self").returns("Tuple[List[ExperimentService], OPResult]"),
               kind_filter("ExperimentService"));
    cls.method(Fn("get_observability_services").arg("self").returns("Tuple[List[ObservabilityService], OPResult]"),
               kind_filter("ObservabilityService"));
    cls.method(Fn("get_workflow_service_by_key")
                   .arg("self")
                   .arg("service_key", "str")
                   .returns("Tuple[Optional[WorkflowService], OPResult]"),
               get_workflow_service_by_key);
    cls.method(Fn("get_experiment_service")
                   .arg("self")
                   .arg("service_key", py::none(), "Optional[str]")
                   .arg("service_name", py::none(), "Optional[str]")
                   .returns("Tuple[Optional[ExperimentService], OPResult]"),
               get_experiment_service);
    cls.method(Fn("get_external_service_token")
                   .arg("self")
                   .arg("service_key", "str")
                   .returns("Tuple[Optional[str], OPResult]"),
               get_external_service_token);
    cls.method(Fn("push_files_to_git")
                   .arg("self")
                   .arg("git_key", "str")
                   .arg("push_folder_name", "str")
                   .arg("file_paths", "List[str]")
                   .returns("OPResult"),
               push_files_to_git);
}

}  // namespace hlv::k8s_console_api
