// The chat records callers build and read: pydantic models of one message,
// one request and one answer.
#pragma once
#include "common/pch.hpp"

namespace hlv::llm_chat {

namespace py = pybind11;

void bind_lang_models(py::module_ m);

}  // namespace hlv::llm_chat
