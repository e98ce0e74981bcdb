/*
 * Assembles the Python module when it is imported. Names from other modules are bound to it first,
 * because session_class takes get_logger and Log from there and the engine code finds its globals
 * there through glb. The classes follow, each filled by its add_ functions and finished by
 * build(). EngineHelper finds the session helpers by name when called, so it does not depend on
 * their being built before it.
 */
#include "compute_engines/engine_parts.hpp"
#include "common/pyutil.hpp"

namespace py = pybind11;
namespace ce = hlv::compute_engines;

namespace {

// Copies the bindings as they are at import. Replacing a name on this module is seen by glb, while
// rebinding it in the source module later is not.
void take(py::module_& m, const char* module, std::initializer_list<const char*> names) {
    py::module_ source = py::module_::import(module);
    for (const char* name : names) m.attr(name) = source.attr(name);
}

// Needs get_logger and Log on `m` already. `log_area` names a member of Log, and the resulting
// `logger` is what log_to and log_exc_to use.
hlv::ClassBuilder session_class(py::module_& m, const char* name, const char* log_area) {
    hlv::ClassBuilder c(m, name);
    c.attr("logger", m.attr("get_logger")(m.attr("Log").attr(log_area)));
    return c;
}

}  // namespace

PYBIND11_MODULE(compute_engines, m) {
    m.doc() = "Data engines and sessions of a worker process.\n\n"
              "Usage from a notebook on a worker:\n"
              "    import halvoracore as hlv\n"
              "    hlv.engines.some_operation()";
    m.attr("pd") = py::module_::import("pandas");
    m.attr("os") = py::module_::import("os");
    m.attr("typing") = py::module_::import("typing");
    take(m, "halvoracore.run_context", {"run_context_glbl"});
    take(m, "halvoracore.wire_base", {"EngConf", "ConnConf", "S3ConnConf", "SparkEngConf", "ConnConfFactory"});
    take(m, "halvoracore.log_setup", {"get_logger", "Log"});
    take(m, "halvoracore.core_types", {"CoreDef", "HLVEng"});

    // Stays an ordinary module attribute, made once at import.
    m.attr("AllEngineTypes") = ce::all_engine_types();
    hlv::ClassBuilder(m, "SparkError", py::make_tuple(py::handle(PyExc_RuntimeError))).build();

    hlv::ClassBuilder spark = session_class(m, "SparkHelper", "ENGINES");
    spark.attr("_singleton_session", py::none());
    spark.attr("_executing_in_user_session", py::bool_(true));
    ce::add_spark_session(spark);
    ce::add_spark_resources(spark);
    ce::add_spark_upkeep(spark);
    spark.build();

    hlv::ClassBuilder dask = session_class(m, "DaskHelper", "CORE");
    ce::add_dask_session(dask);
    dask.build();

    hlv::ClassBuilder rapids = session_class(m, "RapidsDaskHelper", "CORE");
    ce::add_rapids_dask_session(rapids);
    rapids.build();

    hlv::ClassBuilder engine = session_class(m, "EngineHelper", "CORE");
    ce::add_engine_helper(engine);
    engine.build();

    hlv::ClassBuilder util(m, "DataFrameUtil");
    ce::add_dataframe_util(util);
    util.build();

    hlv::ClassBuilder engines(m, "engines");
    ce::add_engines_namespace(engines);
    engines.build();
}
