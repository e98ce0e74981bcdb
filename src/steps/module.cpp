// The recorded-step model: StepType, StepParam and Step.
#include "common/pyutil.hpp"
#include "steps/step_enums.hpp"
#include "steps/step_record.hpp"

namespace py = pybind11;

PYBIND11_MODULE(steps, m) {
    // The names a step needs from its neighbours, bound as module globals
    // the way a `from ... import` would; a missing one fails the load.
    m.attr("ConnConf") = hlv::import_attr("halvoracore.wire_base", "ConnConf");
    m.attr("ConnConfFactory") = hlv::import_attr("halvoracore.wire_base", "ConnConfFactory");
    m.attr("ModelConfig") = hlv::import_attr("halvoracore.wire_messages", "ModelConfig");
    m.attr("HlvDeserializer") = hlv::import_attr("halvoracore.core_types", "HlvDeserializer");
    hlv::steps::make_step_type(m);
    hlv::steps::make_step_param(m);
    hlv::steps::make_step(m);
}
