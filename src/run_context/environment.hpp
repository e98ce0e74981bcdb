// Reading the process environment the way the context needs it.
#pragma once
#include "common/callable.hpp"

namespace hlv::run_context {

// Present means the name exists, whatever its value (the empty text included).
bool env_has(const char* name);
py::object env_get(const char* name, py::object fallback = py::none());
// The value ("false" when absent), lower-cased, equals "true" as a whole.
bool env_flag(const char* name);
// base64 (standard alphabet, other characters skipped), then UTF-8.
py::object decode_base64_text(py::handle value);

}  // namespace hlv::run_context
