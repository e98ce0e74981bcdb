// The step runner module: the names it takes from its neighbours, then TableopsC.
#include "tableops/engine_ops.hpp"
#include "tableops/filter_stages.hpp"
#include "tableops/formula_cache.hpp"
#include "tableops/formula_chain.hpp"
#include "tableops/formula_frames.hpp"
#include "tableops/formula_fused.hpp"
#include "tableops/formula_operators.hpp"
#include "tableops/formula_repeat.hpp"
#include "tableops/mistakes.hpp"
#include "tableops/partition_ops.hpp"
#include "tableops/positional_join.hpp"
#include "tableops/runner.hpp"
#include "tableops/step_reading.hpp"

#include "common/pyutil.hpp"

namespace py = pybind11;

namespace {

// Bound in import order, the way `import` and `from ... import` lines would:
// user code of the custom-code step sees this namespace as its globals.
void bind_imports(py::module_& m) {
    // Any import that fails here raises out of the module's initialisation, so `import tableops`
    // itself fails rather than a later step.
    m.attr("pd") = py::module_::import("pandas");
    for (const char* name : {"base64", "os", "sys", "ast"}) m.attr(name) = py::module_::import(name);
    // The class, not the module of the same name: code that reads these globals writes
    // `datetime.now()`, not `datetime.datetime.now()`.
    m.attr("datetime") = hlv::import_attr("datetime", "datetime");
    m.attr("BytesIO") = hlv::import_attr("io", "BytesIO");
    for (const char* name : {"List", "Tuple", "Optional", "cast", "Any"}) m.attr(name) = hlv::import_attr("typing", name);
    const std::pair<const char*, const char*> names[] = {
        {"halvoracore.wire_base", "ConnConfFactory"},   {"halvoracore.wire_base", "InMemoryConnConf"},
        {"halvoracore.wire_base", "LocalFileConnConf"}, {"halvoracore.core_settings", "core_settings_glbl"},
        {"halvoracore.log_setup", "get_logger"},        {"halvoracore.log_setup", "Log"},
        {"halvoracore.core_types", "HLVFunction"},      {"halvoracore.core_types", "HLVEng"},
        {"halvoracore.core_types", "CoreDef"},          {"halvoracore.tableops2", "TableopsC2"},
        {"halvoracore.compute_engines", "AllEngineTypes"}, {"halvoracore.steps", "Step"},
        {"halvoracore.steps", "StepType"},              {"halvoracore.steps", "StepParam"},
        {"halvoracore.uncompiled", "SQLHelper"},        {"halvoracore.util", "SQLUtil"},
        {"halvoracore.util", "CodeMetaUtil"},
    };
    // Each attribute keeps its own name on the module, so a second entry with the same name would
    // replace the first.
    for (const auto& [module, name] : names) m.attr(name) = hlv::import_attr(module, name);
}

}  // namespace

PYBIND11_MODULE(tableops, m) {
    bind_imports(m);
    // A module's `__dict__` is its live dictionary, so names bound on `m` further down show up in
    // it too.
    hlv::tableops::set_module_namespace(m.attr("__dict__"));

    hlv::ClassBuilder cls(m, "TableopsC");
    py::dict declared;
    // The annotation is text, which Python does not evaluate; it gives `arr_f` a declared type but
    // no value.
    declared["arr_f"] = py::str("List[HLVFunction]");
    cls.attr("__annotations__", declared);
    // Reads `get_logger` and `Log` back from the module, so `bind_imports` must have run before
    // this.
    cls.attr("logger", m.attr("get_logger")(m.attr("Log").attr("CORE")));
    // Capitals, then any capitals, digits, dots or underscores, right up to the bracket: in
    // `ROUND(A, 2)` it matches `ROUND(`, while `round(` and `ROUND (` give no match.
    cls.attr("FORMULA_REGEX", py::str(R"([A-Z]+[A-Z0-9\.\_]*\()"));
    hlv::tableops::add_dispatch(cls);
    hlv::tableops::add_column_steps(cls);
    hlv::tableops::add_filter_step(cls);
    hlv::tableops::add_save_join_steps(cls);
    hlv::tableops::add_encoding_steps(cls);
    hlv::tableops::add_split_step(cls);
    hlv::tableops::add_missing_steps(cls);
    hlv::tableops::add_code_step(cls);
    hlv::tableops::add_sql_sort_group_steps(cls);
    hlv::tableops::add_engine_ops(cls);
    // Comes after every `add_` call that takes `cls`, since those fill the builder.
    cls.build();
    // The formula engine's own: the operators formulas call and the cache of translations.
    hlv::tableops::add_operators(m);
    hlv::tableops::add_chain_function(m);
    hlv::tableops::add_formula_cache(m);
    hlv::tableops::add_formula_partitions(m);
    hlv::tableops::add_filter_stages(m);
    hlv::tableops::add_fused_names(m);
    // Registers the callables that the group-by, fill and resampling code turns into Python
    // objects with `py::cast`, which throws for an unregistered type; their pickling lets them
    // travel to worker processes.
    hlv::tableops::add_partition_ops(m);
    hlv::tableops::add_step_reading(m);
    hlv::tableops::add_positional_join(m);
    hlv::tableops::add_mistake_names(m);
}
