#include "llm_chat/chat_wire.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "common/secret_text.hpp"

namespace hlv::llm_chat {

namespace {

constexpr const char* bearer = "Bearer ";

// Python's `in`: on a map it tests the keys. A negative result means that a Python error is set,
// as for a None container, and it must be thrown here or it would surface at some later, unrelated
// call.
bool contains(const py::handle& container, const char* key) {
    int found = PySequence_Contains(container.ptr(), py::str(key).ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
}

// A role that is absent, None, empty or "human" becomes "user"; others, such as "system" or
// "assistant", stay. The change is made in the caller's maps, so it is still there after the call.
void apply_role_rule(const py::object& messages) {
    for (py::handle message : messages) {
        py::object role = contains(message, "role") ? py::object(message["role"]) : py::none();
        if (!py::bool_(role) || role.equal(py::str("human"))) message["role"] = py::str("user");
    }
}

}  // namespace

py::str mask_key(const py::object& text, const py::object& headers) { return mask_secrets(text, header_secrets(headers)); }

py::object helper_class() { return import_attr("halvoracore.llm_chat", "OpenAIHelper"); }

void log_error(const std::string& text) { helper_class().attr("logger").attr("error")(text); }

py::tuple prepare_request(const py::object& messages, const py::object& model, const py::object& api_key,
                          const py::object& openai_org, const py::object& max_tokens, const py::object& temperature,
                          const py::object& stream) {
    py::dict headers;
    headers["Content-Type"] = "application/json";
    headers["Authorization"] = py::str(bearer) + py::str(api_key);
    // Left out only for None; an empty string is still sent as a header.
    if (!openai_org.is_none()) headers["OpenAI-Organization"] = openai_org;
    apply_role_rule(messages);
    py::dict data;
    data["model"] = model;
    data["messages"] = messages;
    data["max_tokens"] = max_tokens;
    data["temperature"] = temperature;
    data["stream"] = stream;
    return py::make_tuple(data, headers);
}

// An answer with id "a", total_tokens "12" and a first choice whose content is "hi" gives ("hi",
// 12, "a"). An absent id becomes "?".
py::tuple process_response(const py::object& response_dict) {
    py::str response_id = contains(response_dict, "id") ? py::str(response_dict["id"]) : py::str("?");
    py::object total_tokens;
    if (contains(response_dict, "usage") && contains(response_dict["usage"], "total_tokens")) {
        total_tokens = py::module_::import("builtins").attr("int")(response_dict["usage"]["total_tokens"]);
    } else {
        log_error("Could not locate total tokens in open ai gpt response");
        // Keeps the second item an int for callers; the log entry is the only sign that the
        // service reported no count.
        total_tokens = py::int_(1234);
    }
    py::object response_text;
    // The order matters: each test guards the subscript in the next one, so an absent key or an
    // empty list of choices leads to the fallback text and not to a KeyError or IndexError. A
    // content that is present but None is returned as None.
    if (contains(response_dict, "choices") && py::len(response_dict["choices"]) > 0 &&
        contains(response_dict["choices"][py::int_(0)], "message") &&
        contains(response_dict["choices"][py::int_(0)]["message"], "content")) {
        response_text = response_dict["choices"][py::int_(0)]["message"]["content"];
    } else {
        const char* missing = "Could not locate content in GPT response. Please try again later";
        log_error(missing);
        response_text = py::str(missing);
    }
    return py::make_tuple(response_text, total_tokens, response_id);
}

const char* const line_bound_setting = "setting max_stream_line_mb of [network] in core.conf";

std::size_t max_line_bytes() {
    py::object conf = import_attr("halvoracore.core_settings", "core_settings_glbl");
    // The setting is read at each call. A value of 2 gives 2097152 bytes; a negative or fractional
    // one fails the cast.
    return conf.attr("network__max_stream_line_mb").cast<std::size_t>() * 1048576;
}

namespace {

// A head cut from a longer body may end inside an echoed key, which masking
// cannot recognise; the text leaves out as much of its end as the longest
// form of a key can take (escaped, a character may take a dozen bytes or more).
py::str without_cut_tail(const py::str& masked, const py::object& headers) {
    std::size_t longest = 0;
    for (py::handle secret : header_secrets(headers)) longest = std::max(longest, py::len(secret));
    // With a longest secret of 50 characters, 1600 are dropped: a text of 5000 keeps 3400. The
    // subtraction is signed because a short text makes it negative, and the slice end is then
    // raised to 0, since Python would count a negative end from the back and keep text.
    const auto keep = static_cast<Py_ssize_t>(py::len(masked)) - static_cast<Py_ssize_t>(32 * longest);
    return masked[py::slice(0, std::max<Py_ssize_t>(keep, 0), 1)];
}

}  // namespace

void raise_call_failed(const py::object& status_code, const py::object& body_text, const py::object& headers,
                       bool cut) {
    std::string text = "Could not call OpenAI API (" + py::str(status_code).cast<std::string>() + ")\n";
    // Masking comes before the tail is cut: a cut made first could split a key that was whole and
    // leave a part that masking no longer recognises.
    py::str masked = mask_key(py::str(body_text), headers);
    if (!cut) raise(PyExc_ConnectionError, text + masked.cast<std::string>());
    raise(PyExc_ConnectionError, text + py::str(without_cut_tail(masked, headers)).cast<std::string>() +
                                     "\n... (cut at the limit of " + std::to_string(max_line_bytes()) + " bytes: " +
                                     line_bound_setting + ")");
}

}  // namespace hlv::llm_chat
