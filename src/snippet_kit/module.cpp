/*
 * Builds the Python module snippet_kit from parts that each fill in a class. It first re-exports
 * the logging and core type names, then makes the parameter type enumeration and the classes. Each
 * ClassBuilder is filled by its add_ functions before build is called.
 */
#include "common/pyutil.hpp"
#include "snippet_kit/snippet_parts.hpp"

namespace py = pybind11;
namespace sk = hlv::snippet_kit;

PYBIND11_MODULE(snippet_kit, m) {
    m.doc() = "Code snippets: snippet metadata from source files and docstrings, and parameter assignment code.";
    py::module_ log_setup = py::module_::import("halvoracore.log_setup");
    // Must be set before the helper class below, whose logger is made from get_logger and Log as
    // read back from m.
    m.attr("get_logger") = log_setup.attr("get_logger");
    m.attr("Log") = log_setup.attr("Log");
    py::module_ core_types = py::module_::import("halvoracore.core_types");
    m.attr("CoreDef") = core_types.attr("CoreDef");
    m.attr("HLVEng") = core_types.attr("HLVEng");

    sk::make_param_types(m);

    hlv::ClassBuilder param(m, "SnippetParam");
    sk::add_snippet_param(param);
    param.build();

    hlv::ClassBuilder meta(m, "SnippetMeta");
    sk::add_snippet_meta(meta);
    meta.build();

    hlv::ClassBuilder parser(m, "DocStringParser");
    sk::add_docstring_parser(parser);
    parser.build();

    hlv::ClassBuilder helper(m, "SnippetHelper");
    // Source analysis logs parse failures through this class attribute, reached as cls.logger.
    helper.attr("logger", m.attr("get_logger")(m.attr("Log").attr("CORE")));
    // Three parts add to the same class, so their method names share one namespace.
    sk::add_source_analysis(helper);
    sk::add_catalogue(helper);
    sk::add_param_assigner(helper);
    helper.build();
}
