// halvoracore.llm_chat: a client of OpenAI-compatible chat-completions
// endpoints and the chat records offered to callers.  The HTTP clients are
// imported by the calls that send a request, never at load.
#include "llm_chat/lang_models.hpp"
#include "llm_chat/openai_helper.hpp"

PYBIND11_MODULE(llm_chat, m) {
    hlv::llm_chat::bind_lang_models(m);
    hlv::llm_chat::bind_openai_helper(m);
}
