// Choosing the session helper for an engine configuration.
#include "common/errors.hpp"
#include "compute_engines/engine_parts.hpp"

namespace hlv::compute_engines {

namespace {

using namespace pybind11::literals;

// Both fields are names, not objects: `engine` is a member of HLVEng and `helper` a class of this
// module, each looked up when it is used.
struct Route {
    const char* engine;
    const char* helper;
};

// The distributed engines and the helper that makes each one's session.
const Route routes[] = {{"SPARK", "SparkHelper"}, {"DASK", "DaskHelper"}, {"RAPIDS_DASK", "RapidsDaskHelper"}};
// These need no session. They are tested before the configuration is stored, so asking for one of
// them leaves an earlier distributed engine on record.
const char* const local_engines[] = {"AUTO", "PANDAS", "RAPIDS"};

bool is_engine(py::handle eng_type, const char* member) { return eng_type.equal(glb("HLVEng").attr(member)); }

// The result points into the static table and stays valid; null means that no helper serves this
// engine.
const Route* route_of(py::handle eng_type) {
    for (const Route& route : routes)
        if (is_engine(eng_type, route.engine)) return &route;
    return nullptr;
}

py::object get_or_create_session(Args& a) {
    py::object eng_conf = a[0];
    if (eng_conf.is_none()) return py::none();
    for (const char* local : local_engines)
        if (is_engine(eng_conf.attr("eng_type"), local)) return py::none();
    // Recorded before the route is looked up and before the helper runs, so the configuration
    // stays set even if either step raises. That is why update_job_description can meet an engine
    // without a route and has to handle null.
    glb("EngineHelper").attr("_worker_singleton_dist_eng_conf") = eng_conf;
    py::object eng_type = eng_conf.attr("eng_type");
    const Route* route = route_of(eng_type);
    if (route == nullptr)
        hlv::raise(PyExc_NotImplementedError,
                   "Creating session for " + py::str(eng_type).cast<std::string>() + " is not implemented");
    // Passed by keyword because the helpers' own signature has no eng_conf, so their positions
    // differ from those in `a`. The helper's session is returned as it is.
    return glb(route->helper).attr("get_or_create_session")("conn_conf"_a = a[1], "extra_conf_dict"_a = a[2],
                                                            "user_conf_dict"_a = a[3],
                                                            "executing_in_user_session"_a = a[4]);
}

// The description is a side matter to the work it labels: an engine without a route gives a
// warning, and a Python error in the try block is logged instead of reaching the caller.
py::object update_job_description(Args& a) {
    py::object helper = glb("EngineHelper");
    try {
        if (!helper.attr("is_distributed_engine")().cast<bool>()) return py::none();
        py::object eng_type = helper.attr("get_distributed_eng_type")();
        const Route* route = route_of(eng_type);
        if (route == nullptr)
            log_to(helper, "warning", "Job description code not implemented for " + py::str(eng_type).cast<std::string>());
        else
            glb(route->helper).attr("update_dist_engine_job_description")(a[0]);
    } catch (py::error_already_set& e) {
        // Must stand before the log call, whose exc_info=True reads the exception being handled.
        HandledException handled(e);
        log_exc_to(helper, "error", "Could not update distributed engine description");
    }
    return py::none();
}

}  // namespace

void add_engine_helper(ClassBuilder& c) {
    // None means that no distributed engine has been chosen. The state lives on the Python class,
    // where the methods below and get_or_create_session read and write it by name.
    c.attr("_worker_singleton_dist_eng_conf", py::none());
    c.static_method(Fn("is_distributed_engine").returns("bool"), [](Args&) -> py::object {
        return py::bool_(!glb("EngineHelper").attr("_worker_singleton_dist_eng_conf").is_none());
    });
    c.static_method(Fn("get_distributed_eng_type").returns("HLVEng"), [](Args&) -> py::object {
        py::object conf = glb("EngineHelper").attr("_worker_singleton_dist_eng_conf");
        // Callers ask is_distributed_engine first, as update_job_description does.
        check(!conf.is_none(), "");
        return conf.attr("eng_type");
    });
    c.static_method(session_call("Union[SparkSession, DaskClient, None]", true),
                    get_or_create_session);
    c.static_method(Fn("update_dist_engine_job_description").arg("desc", "str").returns("None"),
                    update_job_description);
}

}  // namespace hlv::compute_engines
