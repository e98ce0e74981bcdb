/*
 * Creates the pydantic classes for chat messages, requests and answers at load, from tables of
 * fields in place of Python class bodies. Each table goes through model(), which turns it into
 * annotations and defaults on a class derived from BaseModel. The message class is made first
 * because the request's list type refers to it.
 */
#include "llm_chat/lang_models.hpp"

#include "common/pyclass.hpp"

namespace hlv::llm_chat {

namespace {

struct Field {
    const char* name;
    py::object type;
    // A null handle differs from Python's None: `content` has a null handle and must be given,
    // while `role` has None as its default and may be left out.
    py::object default_value;  // null handle: required
};

py::object typing(const char* name) { return py::module_::import("typing").attr(name); }

py::object optional_text() { return typing("Optional")[py::module_::import("builtins").attr("str")]; }

// A fresh empty map for every record, never one shared default.
py::object empty_map() {
    py::dict kwargs;
    kwargs["default_factory"] = py::module_::import("builtins").attr("dict");
    return py::module_::import("pydantic").attr("Field")(**kwargs);
}

py::object any_map() { return typing("Dict")[py::make_tuple(typing("Any"), typing("Any"))]; }

// Pydantic collects the fields while the class is being created, so annotations and defaults have
// to be on the builder before build(). The order of `fields` becomes the order of the annotations.
py::object model(py::module_ m, const char* name, const std::vector<Field>& fields) {
    ClassBuilder c(m, name, py::make_tuple(py::module_::import("pydantic").attr("BaseModel")));
    py::dict annotations;
    for (const Field& f : fields) {
        annotations[f.name] = f.type;
        // No attribute is set for a required field, as pydantic would take even None for a
        // default.
        if (f.default_value) c.attr(f.name, f.default_value);
    }
    c.attr("__annotations__", annotations);
    return c.build();
}

}  // namespace

void bind_lang_models(py::module_ m) {
    py::module_ builtins = py::module_::import("builtins");
    py::object text = builtins.attr("str");
    py::object message = model(m, "HlvLangMessage", {{"content", text, {}}, {"role", optional_text(), py::none()}});
    // Only `messages` is required; its items may be message objects or plain maps, which pydantic
    // validates into them.
    model(m, "HlvLangRequest",
          {{"messages", typing("List")[message], {}},
           {"lang_model", optional_text(), py::none()},
           {"streaming", builtins.attr("bool"), py::bool_(false)},
           {"temperature", builtins.attr("float"), py::float_(0.5)},
           {"max_tokens", builtins.attr("int"), py::int_(4094)},
           {"lang_model_kwargs", any_map(), empty_map()}});
    model(m, "HlvLangResponse",
          {{"content", text, {}},
           {"lang_model", optional_text(), py::none()},
           {"input_tokens", builtins.attr("int"), py::int_(0)},
           {"output_tokens", builtins.attr("int"), py::int_(0)},
           {"total_tokens", builtins.attr("int"), py::int_(0)},
           {"additional_kwargs", any_map(), empty_map()}});
}

}  // namespace hlv::llm_chat
