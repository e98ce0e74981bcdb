// The worksheet data model: Worksheet, its activity log and column views.
#include "common/pyutil.hpp"
#include "sheetdoc/activity_log.hpp"
#include "sheetdoc/col_view.hpp"
#include "sheetdoc/worksheet.hpp"

namespace py = pybind11;

PYBIND11_MODULE(sheetdoc, m) {
    // Neighbours bound as module globals, the way a `from ... import` would.
    const std::pair<const char*, const char*> imports[] = {
        {"halvoracore.core_types", "HlvDeserializer"}, {"halvoracore.steps", "Step"},
        {"halvoracore.steps", "StepType"},           {"halvoracore.steps", "StepParam"},
        {"halvoracore.compute_engines", "DataFrameUtil"}, {"halvoracore.wire_base", "ConnConf"},
        {"halvoracore.wire_base", "ConnConfFactory"}, {"halvoracore.wire_base", "EngConf"},
        {"halvoracore.sampling", "SamplingSettings"},
    };
    for (const auto& [module, name] : imports) m.attr(name) = hlv::import_attr(module, name);
    hlv::sheetdoc::make_activity_log(m);
    hlv::sheetdoc::make_col_view(m);
    hlv::sheetdoc::make_worksheet(m);
}
