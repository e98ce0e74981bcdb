// Creating (or handing back) the one Spark session of a worker process.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "compute_engines/engine_parts.hpp"
#include "compute_engines/secret_mask.hpp"

namespace hlv::compute_engines {

namespace {

using namespace pybind11::literals;

// Deployment settings, class attributes of SparkHelper so that a deployment
// (or a test) can point them elsewhere.
constexpr const char* image_repository_default = "halvora/spark-executor";
constexpr const char* api_server_default = "https://kubernetes.default.svc";
// Must keep its leading dot, because set_distributed appends it straight to the namespace: with id
// 7 and namespace "team" the driver host becomes "hlv-svc-wn-7.team.svc.cluster.local".
constexpr const char* service_dns_suffix_default = ".svc.cluster.local";

constexpr const char* spark_jars = "/opt/spark/jars/*";

// Goes through Python's str(), so numbers work as well, and None turns into the text "None"
// instead of failing.
std::string text(py::handle value) { return py::str(value).cast<std::string>(); }

// Keys and values are both turned into strings, so a value of 4 is set as "4". A later set of the
// same key replaces the earlier one, which makes the order of the calls to this function the order
// of precedence.
void set_pairs(py::handle conf, py::handle pairs) {
    for (py::handle item : pairs.attr("items")()) conf.attr("set")(py::str(item[py::int_(0)]), py::str(item[py::int_(1)]));
}

// Steps 5 of the creation: an active session of this process is stopped and
// replaced; otherwise another process's Spark on this worker is a refusal.
void replace_active_session(py::handle helper, py::handle spark_session) {
    // Looks only inside this process. The check across processes is made only when nothing is
    // found here, because an active session of our own would otherwise be refused instead of
    // replaced.
    py::object active = spark_session.attr("getActiveSession")();
    if (active.is_none()) {
        if (helper.attr("is_spark_active_on_worker")().cast<bool>()) {
            hlv::raise(glb("SparkError"),
                       "There is already a Spark session active on this Worker (" +
                           text(glb("run_context_glbl").attr("k8s_worker_node_instance_id")) +
                           "), running on another process. Please shut down the other process, delete the other "
                           "Spark session (e.g. by closing an active worksheet), or start a new separate Worker.");
        }
        return;
    }
    log_to(helper, "warning", "There is an active Spark session, will stop existing session and re-create");
    // The old configuration is read for the log alone, so a failure here is logged and the stop
    // below still takes place.
    try {
        py::object pairs = active.attr("sparkContext").attr("getConf")().attr("getAll")();
        // The pairs are masked first, since a Spark configuration can carry credentials such as
        // spark.authenticate.secret.
        log_to(helper, "debug", "Existing Spark session conf:\n" + text(masked_pairs(pairs)));
    } catch (py::error_already_set& e) {
        HandledException handled(e);
        log_exc_to(helper, "warning", "Could not read existing Spark session");
    }
    try {
        active.attr("stop")();
    } catch (py::error_already_set& e) {
        HandledException handled(e);
        log_exc_to(helper, "warning", "Could not stop existing Spark session");
    }
}

// A missing key fails the check, while a present value goes through Python's int(): "4" gives 4,
// and None raises a TypeError.
py::object required_int(py::handle dist_conf, const char* key) {
    check(dist_conf.attr("__contains__")(key).cast<bool>(), "");
    return py::int_(dist_conf[key]);
}

// Rows 8 to 22 of the configuration: executors as Kubernetes pods that
// reach back to the driver in this worker process.
void set_distributed(py::handle helper, py::handle conf, py::handle dist_conf, const std::string& instance_id,
                     const std::string& image) {
    // Runs after the user's settings are in conf, so the values written here win over them. Client
    // mode keeps the driver in this process, which is why the executors need a host name that
    // leads back to this worker.
    py::object ctx = glb("run_context_glbl");
    const std::string ns = text(ctx.attr("k8s_namespace"));
    auto set = [&](const char* key, const std::string& value) { conf.attr("set")(key, value); };
    set("spark.submit.deployMode", "client");
    set("spark.kubernetes.namespace", ns);
    set("spark.kubernetes.driver.pod.name", "hlv-pod-wn-" + instance_id);
    set("spark.driver.host", "hlv-svc-wn-" + instance_id + "." + ns + text(helper.attr("K8S_SERVICE_DNS_SUFFIX")));
    set("spark.authenticate", "true");
    set("spark.authenticate.secret", text(helper.attr("generate_secret")()));

    // All three counts are required. CPU units are thousandths of a core in Kubernetes notation,
    // so 1500 becomes "1500m", one and a half cores. Spark adds the overhead factor on top of
    // spark.executor.memory when it sizes a pod, so the heap is calculated by the helper and not
    // taken directly from memory_mb.
    py::object initial_count = required_int(dist_conf, "initial_count");
    py::object memory_mb = required_int(dist_conf, "memory_mb");
    py::object cpu_units = required_int(dist_conf, "cpu_units");
    set("spark.kubernetes.executor.request.cores", text(cpu_units) + "m");
    set("spark.kubernetes.memoryOverheadFactor", text(glb("CoreDef").attr("SPARK_EXECUTOR_OVERHEAD")));
    set("spark.executor.memory", text(helper.attr("_calculate_spark_memory_request")(memory_mb)) + "m");
    set("spark.executor.instances", text(initial_count));

    // None stands for a fixed number of executors. With max_count the initial count also serves as
    // the lower bound: 2 and 8 start two executors and let Spark move between two and eight.
    py::object max_count = py::none();
    if (dist_conf.attr("__contains__")("max_count").cast<bool>()) {
        max_count = py::int_(dist_conf["max_count"]);
        set("spark.dynamicAllocation.enabled", "true");
        set("spark.dynamicAllocation.initialExecutors", text(initial_count));
        set("spark.dynamicAllocation.minExecutors", text(initial_count));
        set("spark.dynamicAllocation.maxExecutors", text(max_count));
    } else {
        set("spark.dynamicAllocation.enabled", "false");
    }

    if (dist_conf.attr("__contains__")("node_selector").cast<bool>()) {
        // "disktype: ssd" splits into "disktype" and " ssd"; after stripping,
        // spark.kubernetes.node.selector.disktype is set to "ssd".
        py::str selector = py::str(dist_conf["node_selector"]);
        py::list parts = selector.attr("split")(":");
        // Exactly one colon is accepted: "gpu" gives one part and "a:b:c" gives three, and both
        // raise a ValueError before a session is built.
        if (py::len(parts) != 2)
            throw py::value_error("Kubernetes node selector '" + text(selector) +
                                  "' is not correct. It must be in 'label: value' format");
        set(("spark.kubernetes.node.selector." + text(parts[0].attr("strip")())).c_str(),
            text(parts[1].attr("strip")()));
    }

    const bool autoscaled = truthy(max_count);
    // Names the executor settings one by one, which keeps the generated authentication secret out
    // of this message.
    log_to(helper, "debug",
           "Enabling distributed Spark using executor settings:\nimage: " + image + " \nmemory mb: " + text(memory_mb) +
               " \ncpu units: " + text(cpu_units) + " \ncount: " + text(initial_count) + " \nautoscale max: " +
               (autoscaled ? text(max_count) : std::string("not configured")) + " ");
}

py::object build_session(py::handle helper, py::handle spark_session, py::handle conf, const std::string& app_name,
                         bool distributed) {
    // The conf is applied to the builder last, so a spark.app.name or spark.master inside it
    // replaces the value given through appName or master.
    py::object builder = spark_session.attr("builder").attr("appName")(app_name);
    if (distributed) builder = builder.attr("master")("k8s://" + text(helper.attr("K8S_API_SERVER")));
    return builder.attr("config")("conf"_a = conf).attr("getOrCreate")();
}

// Returns the stored session if there is one; otherwise it clears the way, collects the
// configuration layer by layer, builds the session and stores it on SparkHelper. The upkeep
// methods work on that same stored object.
py::object get_or_create_session(Args& a) {
    py::object conn_conf = a[0], extra_conf = a[1], user_conf = a[2], in_user_session = a[3];
    py::object helper = glb("SparkHelper");
    log_to(helper, "debug", "Creating or getting Spark session");
    // With a stored session the arguments are ignored: new connection or user settings take effect
    // only after delete_session has cleared the attribute.
    if (!helper.attr("_singleton_session").is_none()) {
        log_to(helper, "debug", "Returning singleton Spark session that was created before");
        return helper.attr("_singleton_session");
    }
    // Kept on the class because update_hadoop_conf reads it later to decide whether to log its
    // settings.
    helper.attr("_executing_in_user_session") = in_user_session;

    py::object spark_session = import_attr("pyspark.sql", "SparkSession");
    py::object spark_conf = import_attr("pyspark", "SparkConf");
    // Has to come before getOrCreate, which would hand back a session that is still active instead
    // of starting one with the new configuration.
    replace_active_session(helper, spark_session);

    py::object ctx = glb("run_context_glbl");
    if (!truthy(ctx.attr("is_k8s")))
        hlv::raise(glb("SparkError"), "Spark currently only runs on Halvora AI Kubernetes Workers");
    py::object instance_id = ctx.attr("k8s_worker_node_instance_id");
    // The id becomes part of the application name, the driver pod name and the driver host, so
    // nothing can be built without it.
    check(!instance_id.is_none(), "No Kubernetes instance id found");
    const std::string app_name = "halvora-spark-" + text(instance_id);

    py::object conf = spark_conf();
    // From here on the order of writes decides which setting wins. A spark.ui.port in user_conf is
    // replaced by the fixed port further down, while one in extra_conf, applied last, stays.
    conf.attr("set")("spark.app.name", app_name);
    conf.attr("set")("spark.driver.extraClassPath", spark_jars);
    // None means no distributed executors: no image, no Kubernetes settings and no Kubernetes
    // master are set.
    py::object dist_conf = ctx.attr("distributed_conf_dict");
    std::string image;
    if (!dist_conf.is_none()) {
        // An image named in the settings is used as it is; otherwise the tag is CORE_VERSION,
        // which ties the executor image to the running core.
        image = dist_conf.attr("__contains__")("image").cast<bool>()
                    ? text(dist_conf["image"])
                    : text(helper.attr("EXECUTOR_IMAGE_REPOSITORY")) + ":" + text(glb("CoreDef").attr("CORE_VERSION"));
        conf.attr("set")("spark.kubernetes.container.image", image);
        conf.attr("set")("spark.executor.extraClassPath", spark_jars);
    }
    if (!conn_conf.is_none()) {
        py::object hadoop = helper.attr("get_hadoop_conf_dict")("conn_conf"_a = conn_conf,
                                                                "for_initial_spark_session"_a = true);
        // None tells that this kind of connection adds nothing to a Spark session, which is not an
        // error.
        if (hadoop.is_none()) {
            log_to(helper, "debug", "Connection info provided but this type of connection is not used for Spark Session.");
        } else {
            log_to(helper, "debug", "Connection info provided, will configure in Spark Session.");
            set_pairs(conf, hadoop);
        }
    }
    if (!user_conf.is_none()) {
        log_to(helper, "debug", "User provided additional Spark configuration settings. Will configure in Spark session.");
        set_pairs(conf, user_conf);
    }
    conf.attr("set")("spark.ui.port", text(glb("CoreDef").attr("SPARKUI_PORT")));
    if (!dist_conf.is_none()) set_distributed(helper, conf, dist_conf, text(instance_id), image);
    if (!extra_conf.is_none()) set_pairs(conf, extra_conf);
    // The full listing is written only outside a user session, and then masked, since conf now
    // holds connection settings and possibly the authentication secret.
    if (!truthy(in_user_session))
        log_to(helper, "debug", "Creating new Spark context with config:\n" + masked_listing(conf.attr("getAll")()));

    // Stored only once getOrCreate has returned, so a failed creation leaves the attribute at None
    // and the next call starts over.
    helper.attr("_singleton_session") = build_session(helper, spark_session, conf, app_name, !dist_conf.is_none());
    // Lets pandas-on-Spark combine columns of different frames. The option is kept in the running
    // session's configuration, so it is set after the session exists.
    import_attr("pyspark.pandas.config", "set_option")("compute.ops_on_diff_frames", true);
    return helper.attr("_singleton_session");
}

}  // namespace

void add_spark_session(ClassBuilder& c) {
    // The helpers read these three through SparkHelper at call time, so a changed attribute takes
    // effect at the next session creation.
    c.attr("EXECUTOR_IMAGE_REPOSITORY", py::str(image_repository_default));
    c.attr("K8S_API_SERVER", py::str(api_server_default));
    c.attr("K8S_SERVICE_DNS_SUFFIX", py::str(service_dns_suffix_default));
    // The length counts bytes, and token_hex writes two hex digits for each: the default of 32
    // gives 64 characters. set_distributed calls it without an argument.
    c.static_method(Fn("generate_secret").arg("length", py::int_(32), "int").returns("str"), [](Args& a) -> py::object {
        return import_attr("secrets", "token_hex")(a[0]);
    });
    c.static_method(session_call("SparkSession"),
                    get_or_create_session);
}

}  // namespace hlv::compute_engines
