// Small helpers shared by the worksheet records.
#pragma once
#include "common/pyclass.hpp"

namespace hlv::sheetdoc {

// A global of this module (a class or an imported neighbour), looked up at
// call time so that callers and tests can replace it.
py::object sheet_global(const char* name);

// `HlvDeserializer.deserialize(target, source, name, **options)`.
void deserialize(py::handle target, py::handle source, const char* name, const py::dict& options = py::dict());

// A bare `assert cond`: AssertionError without a message, skipped under -O.
void check_bare(bool cond);

// `key in step.step_params`.
bool step_has(py::handle step, const char* key);

// Code held in a CODE_BLOCK: base64 of its UTF-8 text.
py::object decode_code_block(py::handle value);

}  // namespace hlv::sheetdoc
