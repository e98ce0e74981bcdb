// Workers of a region: the defaults, creation through the worker API
// manager, the choice of a worker for the caller's work, task runs on a
// worker of their own, and termination.
#include "region_hub/region.hpp"

namespace hlv::region_hub {

namespace {

using namespace pybind11::literals;

py::object logger(py::handle self) { return self.attr("logger"); }

void info(py::handle self, const std::string& line) { logger(self).attr("info")(line); }

// Fetched from the package at each use, so no reference is held between calls.
py::object node_api() { return package_attr("node_api", "node_api_glbl"); }

// Tests for the key's presence, not its value: a key set to None still counts as present. A
// negative result means Python has already set an exception, which is passed on as a C++ one
// instead of being read as "not found".
bool has(py::handle config, const char* key) {
    int found = PySequence_Contains(config.ptr(), py::str(key).ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

// The first size flagged as default wins. Without a flag the first in the list is used and a
// warning is logged; an empty list raises, since there is nothing to fall back on.
py::object default_size(Args& a) {
    py::object sizes = a[0].attr("worker_size_list");
    if (py::len(sizes) == 0)
        raise(PyExc_SystemError, "No worker configuration provided, and could not retrieve default worker sizes");
    for (py::handle size : sizes)
        if (truthy(size.attr("default"))) return size.attr("name");
    logger(a[0]).attr("warning")(
        "Could not retrieve the default cloud worker size since no size was set as default. Will default to first one.");
    return sizes[py::int_(0)].attr("name");
}

py::object default_image(Args& a) {
    py::object images = a[0].attr("worker_image_list");
    if (py::len(images) == 0)
        raise(PyExc_SystemError, "No worker configuration provided, and could not retrieve default worker images");
    // Images have no default flag in this choice, so the order of worker_image_list decides. The
    // url is returned, not a name, and it later serves as the instance template id.
    return images[py::int_(0)].attr("url");
}

// The public way in: it turns None into a configuration with both defaults, then sends that or the
// caller's configuration through load_json, so _create_worker is reached the same way in both
// cases.
py::object create_worker(Args& a) {
    py::object self = a[0], config = a[1];
    if (config.is_none()) {
        py::object size = self.attr("get_default_worker_size")(), image = self.attr("get_default_worker_image")();
        info(self, "Using the default worker size '" + text(size) + "' and image '" + text(image) + "'.");
        py::dict defaults;
        defaults["worker_size"] = size;
        defaults["worker_image"] = image;
        config = defaults;
    }
    py::object loaded = package_attr("util", "JsonLoader").attr("load_json")(config);
    return self.attr("_create_worker")("config"_a = loaded, "wait_until_ready"_a = a[2]);
}

// Fills the gaps in a configuration, launches the node and ties it to a new Worker. The defaults
// are written into the config object that was passed in, so that object must accept item
// assignment.
py::object complete_and_create(Args& a) {
    py::object self = a[0], config = a[1];
    py::object worker = package_attr("worker_pool", "Worker")(self);
    // Looks for "worker_size" alone. A configuration that has just "cloud_worker_size" gets a
    // default added as well, but the launch prefers the cloud_ key, so the caller's size still
    // decides. The image below works the same way.
    if (!has(config, "worker_size")) {
        py::object size = self.attr("get_default_worker_size")();
        info(self, "Using the default worker size '" + text(size) + "'.");
        config["worker_size"] = size;
    }
    if (!has(config, "worker_image")) {
        py::object image = self.attr("get_default_worker_image")();
        info(self, "Using the default worker image '" + text(image) + "'.");
        config["worker_image"] = image;
    }
    // A launch that fails, or a node that does not get ready, raises here, so neither the
    // assignment nor the append below takes place.
    py::object node = self.attr("_launch_new_k8s_node")("cloud_worker_config"_a = config, "wait_until_ready"_a = a[2]);
    worker.attr("assign_node")(node);
    // Adds to the region's private list under its name-mangled attribute, so the new worker is in
    // that list without a reload. It comes after assign_node, so the list does not receive a
    // worker without its node.
    self.attr("_Region__worker_list").attr("append")(worker);
    return worker;
}

// The preferred key wins whenever it is present, even if the fallback is there too. The caller
// must have checked that one of them exists, otherwise the lookup of the fallback fails.
py::object value_of(py::handle config, const char* preferred, const char* fallback) {
    return config[py::str(has(config, preferred) ? preferred : fallback)];
}

// The decoded launch parameters; only their keys reach the log, values may be secrets.
py::object launch_parameters(py::handle self, py::handle encoded) {
    // The parameters arrive as base64 over UTF-8 JSON text, so bad base64, bad UTF-8 and bad JSON
    // each raise before anything is launched.
    py::object raw = import_attr("base64", "b64decode")(encoded);
    py::object params = json_loads(raw.attr("decode")("utf-8"));
    py::dict masked;
    // Builds a separate dict for the log: {"a": 1, "b": 2} is written as {"a": "***", "b": "***"},
    // while the real values go into AdditionalParams unchanged.
    for (py::handle key : params) masked[key] = py::str("***");
    logger(self).attr("debug")("New worker additional params:\n" + text(masked));
    return package_attr("cloud_model", "AdditionalParams")(params);
}

// Validates the configuration, takes a number for the name, assembles the launch request and
// optionally waits for the node. It returns the bare node; making a Worker of it is left to
// _create_worker.
py::object launch(Args& a) {
    py::object self = a[0], config = a[1];
    check(has(config, "worker_size") || has(config, "cloud_worker_size"), "No worker_size located in Worker config");
    check(has(config, "worker_image") || has(config, "cloud_worker_image"), "No worker_image located in Worker config");
    py::object size = value_of(config, "cloud_worker_size", "worker_size");
    py::object image = value_of(config, "cloud_worker_image", "worker_image");
    py::object k8s_region = self.attr("get_k8s_region")();
    // The number is drawn before the launch, and a launch that then fails does not hand it back,
    // so gaps in worker numbers are normal. Number 7 gives "Worker-7", the form get_worker expects
    // when it is asked for 7.
    py::object counter = self.attr("_console_client").attr("get_new_worker_counter")();
    std::string name = "Worker-" + text(counter);
    py::object template_ = package_attr("cloud_model", "InstanceTemplate")("instance_template_id"_a = image,
                                                                           "region"_a = k8s_region);
    py::object instance_config = package_attr("cloud_model", "CloudInstanceConfig")("name"_a = name,
                                                                                    "instance_template"_a = template_);
    // Starts from an empty Kubernetes type definition and sets just the instance type, which is
    // the size name from the configuration.
    py::object type_def = package_attr("cloud_model", "CloudInstanceTypeDef").attr("get_empty_k8s")();
    type_def.attr("instance_type") = size;
    py::object params = has(config, "additional_params") ? launch_parameters(self, config["additional_params"])
                                                         : py::object(py::none());
    std::string where = " on region: " + text(k8s_region);
    info(self, "Starting " + name + where);
    py::tuple launched = node_api().attr("launch_node")("region"_a = k8s_region, "instance_type_def"_a = type_def,
                                                        "instance_config"_a = instance_config,
                                                        "additional_params"_a = params);
    py::object node = launched[0], result = launched[1];
    // Both conditions are needed: a result reported as successful but without a node would
    // otherwise fail later, when its instance id is read.
    if (!truthy(result.attr("success")) || node.is_none())
        raise(PyExc_SystemError, "Could not launch kubernetes Worker '" + name + "': " + text(result.attr("msg")) +
                                     " - " + text(result.attr("details")));
    info(self, "Started " + name + where + ". Will wait until it is ready.");
    // Without the wait the node is returned as soon as the launch is accepted, so a caller passing
    // wait_until_ready=False may receive a worker that cannot take work yet.
    if (truthy(a[2])) {
        py::object ready = node_api().attr("wait_until_node_to_be_ready")(
            "region"_a = k8s_region, "instance_id"_a = node.attr("instance_id"), "initial_wait_secs"_a = 3);
        if (!truthy(ready)) raise(PyExc_SystemError, text(node.attr("name")) + " did not get ready. Please try again later.");
        info(self, text(node.attr("name")) + " is ready.");
    }
    return node;
}

// The first candidate, replaced by a later one only when both memories count
// and the later one is strictly larger.
py::object largest(py::handle self, const py::list& candidates) {
    auto memory = [](py::handle worker) { return worker.attr("total_mem_gb"); };
    // A memory of None or 0 counts as unknown and takes no part in the comparison.
    auto counts = [](py::handle value) { return !value.is_none() && truthy(value); };
    // Needs at least one candidate. With memories 16, None, 32, 32 the choice moves from the 16 to
    // the first 32, as the second is not strictly larger. With None first, that first worker stays
    // chosen whatever follows.
    py::object choice = candidates[0];
    bool larger = false;
    for (py::handle worker : candidates) {
        py::object mine = memory(worker), chosen = memory(choice);
        if (counts(mine) && counts(chosen) && mine > chosen) {
            choice = py::reinterpret_borrow<py::object>(worker);
            larger = true;
        }
    }
    info(self, "Re-using existing " + text(choice.attr("name")) + (larger ? " (has the largest memory of running)" : "") + ".");
    return choice;
}

// The order of the cases matters: a given configuration creates a worker even if others are
// running, code already on a worker gets that worker, and just then are the existing workers
// considered.
py::object get_or_create(Args& a) {
    py::object self = a[0], config = a[1];
    const char* creating = "No workers found, creating a new one.";
    if (!config.is_none()) {
        info(self, creating);
        return self.attr("create_worker")(config);
    }
    if (truthy(package_attr("run_context", "run_context_glbl").attr("is_worker"))) {
        info(self, "Code running on a worker, returning self.");
        return self.attr("get_local_worker")();
    }
    py::list candidates;
    // Workers already on their way out are left out, because they could disappear under the
    // caller. If no others remain, a new one is created.
    for (py::handle worker : self.attr("worker_list"))
        if (!truthy(worker.attr("terminating"))) candidates.append(worker);
    if (py::len(candidates) == 1) {
        info(self, "Re-using existing " + text(candidates[0].attr("name")) + ".");
        return candidates[0];
    }
    if (py::len(candidates) > 1) return largest(self, candidates);
    info(self, creating);
    // Passing None lets create_worker choose the default size and image, and its own default makes
    // it wait until the worker is ready.
    return self.attr("create_worker")(py::none());
}

// A task's worker is terminated on every way out once it exists; a task that
// ended in ERROR is reported after the termination, so callers see it fail.
py::object run_task(Args& a) {
    py::object self = a[0], code_dir = a[1], file_name = a[2];
    // A new worker is created on purpose instead of reusing one through get_or_create_worker: it
    // is terminated at the end, which would take a shared worker away from other work.
    py::object worker = self.attr("create_worker")(a[3]);
    if (worker.is_none()) raise(PyExc_SystemError, "Could not create worker");
    // Declared outside the try block because the error message after the termination still needs
    // the path.
    py::object task_file;
    bool succeeded = false;
    try {
        py::object folder = worker.attr("upload_files")(code_dir);
        task_file = import_attr("os.path", "join")(folder, file_name);
        py::object task_uuid = worker.attr("run_task")(task_file);
        // A task that ran but failed does not throw here; it leaves succeeded false, and the
        // exception follows after the normal termination.
        succeeded = truthy(worker.attr("check_task")(task_uuid));
    } catch (py::error_already_set& e) {
        HandledException handled(e);
        worker.attr("terminate")();
        throw;
    }
    // Stands outside the try block, so an error from this termination does not land in the handler
    // above and cause a second one.
    worker.attr("terminate")();
    if (!succeeded) raise(PyExc_SystemError, "Task " + text(task_file) + " ended with an error.");
    return py::none();
}

py::object terminate_all(Args& a) {
    py::object self = a[0];
    py::object workers = self.attr("worker_list");
    // A termination that raises ends the loop, and the workers after it are not asked to stop.
    for (py::handle worker : workers) worker.attr("terminate")();
    bool any = py::len(workers) > 0;
    info(self, any ? "Terminated all workers." : "No worker found.");
    return py::bool_(any);
}

py::object terminate_one(Args& a) {
    py::object self = a[0];
    // The all_workers flag takes precedence, and the given name or number is then ignored.
    if (truthy(a[2])) return self.attr("terminate_all_workers")();
    // Uses the same lookup as get_worker, so "Worker-123" and 123 both work and a miss may reload
    // the list. An unknown worker gives a warning and False, not an exception.
    py::object worker = self.attr("get_worker")(a[1]);
    if (worker.is_none()) {
        logger(self).attr("warning")("Could not locate worker: " + text(a[1]));
        return py::bool_(false);
    }
    worker.attr("terminate")();
    return py::bool_(true);
}

}  // namespace

// The handlers call one another through these Python names, for example create_worker, then
// _create_worker, then _launch_new_k8s_node. Renaming one here breaks the calls made by name
// above, although the C++ still compiles.
void add_workers(ClassBuilder& c) {
    c.method(method("get_default_worker_size").returns("str"), default_size);
    c.method(method("get_default_worker_image").returns("str"), default_image);
    c.method(method("create_worker")
                 .arg("worker_config", py::none(), "str | dict | None")
                 .arg("wait_until_ready", py::bool_(true))
                 .returns("Worker")
                 .doc("Creates a new Halvora AI Worker by launching a new Kubernetes pod and current or remote region.\n"
                      ":param worker_config: Worker configuration can be a json path, a dictionary or None to use "
                      "the default config.\n"
                      ":param wait_until_ready: Waits until worker gets ready\n"
                      ":return: Worker instance of the new launched Kubernetes pod"),
             create_worker);
    c.method(method("_create_worker").arg("config", "dict").arg("wait_until_ready", py::bool_(true)).returns("Worker"),
             complete_and_create);
    c.method(method("_launch_new_k8s_node")
                 .arg("cloud_worker_config", "dict")
                 .arg("wait_until_ready", py::bool_(true))
                 .returns("K8sCloudNode"),
             launch);
    c.method(method("get_local_worker").var_args().var_kwargs().returns("Worker"), [](Args& a) {
        py::object self = a[0];
        return package_attr("worker_pool", "Worker")
            .attr("local_worker_factory")("k8s_region"_a = self.attr("get_k8s_region")(), "region"_a = self);
    });
    // Extra positional and keyword arguments are accepted, but the handler reads just
    // worker_config.
    c.method(method("get_or_create_worker").arg("worker_config", py::none(), "str | dict | None").var_args()
                 .var_kwargs().returns("Worker"),
             get_or_create);
    c.method(method("run_task")
                 .arg("code_dir_path", "str")
                 .arg("file_name", "str")
                 .arg("worker_config", py::none(), "str | dict | None")
                 .var_args()
                 .var_kwargs()
                 .doc("Runs a task on a 'remote worker'. A task can be any type of code, including Halvora AI generated.\n"
                      "Please do not call this method to run code on current worker.\n"
                      ":param code_dir_path: Directory of all the files to upload to remote worker, code files, "
                      "configuration files ..\n"
                      ":param file_name: File to run\n"
                      ":param worker_config: Remote worker configuration"),
             run_task);
    c.method(method("terminate_worker").arg("worker_name_or_num", "str | int").arg("all_workers", py::bool_(false), "bool")
                 .returns("bool"),
             terminate_one);
    c.method(method("terminate_all_workers").returns("bool"), terminate_all);
}

}  // namespace hlv::region_hub
