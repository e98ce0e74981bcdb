/*
 * Helpers that reach the module's globals late, so replacing HlvDeserializer there also changes
 * how `deserialize` works.
 */
#include "sheetdoc/support.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv::sheetdoc {

py::object sheet_global(const char* name) { return import_attr("halvoracore.sheetdoc", name); }

void deserialize(py::handle target, py::handle source, const char* name, const py::dict& options) {
    sheet_global("HlvDeserializer").attr("deserialize")(target, source, name, **options);
}

void check_bare(bool cond) {
    // With assertions off a false condition passes silently, so the code after a call must not
    // count on it having stopped.
    if (!cond && assertions_enabled()) {
        PyErr_SetNone(PyExc_AssertionError);
        throw py::error_already_set();
    }
}

bool step_has(py::handle step, const char* key) { return step.attr("step_params").contains(py::str(key)); }

py::object decode_code_block(py::handle value) {
    return import_attr("base64", "b64decode")(value).attr("decode")("utf-8");
}

}  // namespace hlv::sheetdoc
