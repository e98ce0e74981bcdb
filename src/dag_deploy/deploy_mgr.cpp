// WorkflowDeployMgr: selects the files of one workflow folder and hands them
// to the console's git push in one request.
#include "common/callable.hpp"
#include "common/errors.hpp"
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"
#include "dag_deploy/deploy.hpp"

namespace hlv::dag_deploy {

namespace {

using namespace pybind11::literals;

bool truthy(py::handle value) { return PyObject_IsTrue(value.ptr()) == 1; }

bool starts_with(py::handle name, const char* prefix) { return truthy(name.attr("startswith")(prefix)); }

// A link is followed as the file it points to, but only while that file
// stays inside the workflow folder: a link to ~/.ssh/id_rsa beside a DAG
// must not end up in the service's repository.
bool inside(py::handle folder_real, py::handle path) {
    py::object real = import_attr("os.path", "realpath")(path);
    // Comparing whole path components avoids a false match on a shared prefix: for folder /w/dag
    // and file /w/dag2/a.py the common path is /w, which differs from the folder.
    return import_attr("os.path", "commonpath")(py::make_tuple(folder_real, real)).equal(folder_real);
}

// Looks at the top level of the folder only. The result may be an empty list.
py::list select_files(py::handle logger, py::handle folder) {
    py::object join = import_attr("os.path", "join"), isfile = import_attr("os.path", "isfile");
    py::list entries = import_attr("os", "listdir")(folder);
    // The folder is resolved too, so a folder that is itself reached through a link still matches
    // the resolved paths of its files.
    py::object folder_real = import_attr("os.path", "realpath")(folder);
    py::list paths;
    for (py::handle name : entries) {
        py::object full = join(folder, name);
        // isfile follows links, so directories and dangling links drop out here. The name tests
        // leave out hidden files and names such as __init__.py.
        if (!truthy(isfile(full)) || starts_with(name, ".") || starts_with(name, "__")) continue;
        if (!inside(folder_real, full)) {
            logger.attr("warning")("Skipping " + py::str(name).cast<std::string>() +
                                   ": it links to a file outside the workflow folder.");
            continue;
        }
        // The path inside the folder is kept, not the link's target, so the file goes on under the
        // name it has in the folder.
        paths.append(full);
    }
    return paths;
}

// Looks up the service, selects the files, checks the git key and only then pushes, so a failure
// in an earlier step leaves the repository untouched.
py::object deploy_workflow(Args& a) {
    py::object self = a[0], service_key = a[1], destination = a[2], folder = a[3];
    py::object client = self.attr("k8s_client"), logger = self.attr("logger");
    py::tuple found = client.attr("get_workflow_service_by_key")(service_key);
    py::object service = found[0], result = found[1];
    // A failed lookup is not raised: the caller gets the lookup's own result and has to inspect
    // it.
    if (!truthy(result.attr("success")) || service.is_none()) return result;
    py::list paths = select_files(logger, folder);
    py::object git_key = service.attr("git_key");
    // Unlike a failed lookup, a service without a git key fails a check, with a message meant for
    // the user.
    check(truthy(git_key), "Workflow: '" + py::str(service.attr("name")).cast<std::string>() +
                               "' does not have a git key to push.\nPlease contact your system administrator.");
    logger.attr("info")("Deploying files: " + py::str(paths).cast<std::string>());
    return client.attr("push_files_to_git")("git_key"_a = git_key, "push_folder_name"_a = destination,
                                            "file_paths"_a = paths);
}

}  // namespace

py::object bind_deploy_mgr(py::module_ m) {
    ClassBuilder c(m, "WorkflowDeployMgr");
    // Set on the class, so deploy_workflow finds it through self without the constructor storing
    // it.
    c.attr("logger", get_logger("CORE"));
    c.method(Fn("__init__").arg("self").arg("k8s_client", "K8sConsoleClient"), [](Args& a) {
        a[0].attr("k8s_client") = a[1];
        return py::none();
    });
    c.method(Fn("deploy_workflow")
                 .arg("self")
                 .arg("workflow_service_key", "str")
                 .arg("destination_dir_path", "str")
                 .arg("files_dir_path", "str")
                 .returns("OPResult"),
             deploy_workflow);
    // The class object goes back to the module setup, which hands it to the factory.
    return c.build();
}

}  // namespace hlv::dag_deploy
