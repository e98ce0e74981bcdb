// The formula function library: TableopsC2 with its catalogue.
#include "tableops2/catalogue.hpp"

namespace py = pybind11;

PYBIND11_MODULE(tableops2, m) {
    // The globals the declared types name and the bodies use, in this order;
    // any failed import fails the load before TableopsC2 exists.
    m.attr("datetime") = py::module_::import("datetime").attr("datetime");
    py::module_ typing = py::module_::import("typing");
    for (const char* name : {"Union", "Any", "List"}) m.attr(name) = typing.attr(name);
    m.attr("pd") = py::module_::import("pandas");
    m.attr("HLVEng") = py::module_::import("halvoracore.core_types").attr("HLVEng");
    m.attr("AllEngineTypes") = py::module_::import("halvoracore.compute_engines").attr("AllEngineTypes");
    // Some C functions of the interpreter (datetime's strftime, strptime,
    // timetuple and today) import a module through the builtins of the
    // innermost Python frame; inside a formula those are empty.  The bodies
    // call such functions through this one frame of ordinary globals.
    py::dict scope;
    scope["__builtins__"] = py::module_::import("builtins");
    scope["__name__"] = m.attr("__name__");
    // The clock of the formula run under way (None outside one), which
    // TODAY() and NOW() read; `_on_clock` calls a function under a run's
    // reading where the run's own context does not reach (a lazy engine's
    // rows, computed after the step, in other threads or processes).
    scope["_formula_clock"] = py::module_::import("contextvars").attr("ContextVar")("formula_clock", py::arg("default") = py::none());
    scope["__builtins__"].attr("exec")(
        "def _with_builtins(f, *args):\n    return f(*args)\n"
        "def _on_clock(reading, f, *args):\n"
        "    token = _formula_clock.set(reading)\n"
        "    try:\n        return f(*args)\n"
        "    finally:\n        _formula_clock.reset(token)\n",
        scope);
    for (const char* name : {"_with_builtins", "_formula_clock", "_on_clock"}) m.attr(name) = scope[name];
    hlv::tableops2::build_namespace(m);
}
