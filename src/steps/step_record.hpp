// The `Step` record: construction, dictionary rebuild and small text services.
#pragma once
#include "common/pyclass.hpp"

namespace hlv::steps {

// `key in params`: a StepParam member and its text are the same key.
bool has_param(py::handle params, const char* key);

// A global of this module, looked up at call time so that callers and tests
// can replace it.
py::object module_global(const char* name);

// Builds `Step` and binds it in `m`.
py::object make_step(py::module_ m);

}  // namespace hlv::steps
