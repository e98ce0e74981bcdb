// OpenAIHelper: the blocking and the asynchronous chat-completions client.
#pragma once
#include "common/pch.hpp"

namespace hlv::llm_chat {

namespace py = pybind11;

void bind_openai_helper(py::module_ m);

}  // namespace hlv::llm_chat
