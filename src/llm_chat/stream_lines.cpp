#include "llm_chat/stream_lines.hpp"

#include "common/callable.hpp"
#include "llm_chat/chat_wire.hpp"
#include "llm_chat/line_splitter.hpp"

namespace hlv::llm_chat {

namespace {

py::object first_choice_content(const py::object& chunk) {
    int has_choices = PySequence_Contains(chunk.ptr(), py::str("choices").ptr());
    if (has_choices < 0) throw py::error_already_set();
    if (!has_choices) return py::none();
    py::object delta = chunk[py::str("choices")][py::int_(0)].attr("get")("delta", py::dict());
    py::object content = delta.attr("get")("content");
    return py::bool_(content) ? content : py::none();
}

py::object payload_delta(const py::object& stripped) {
    py::object chunk;
    try {
        chunk = py::module_::import("json").attr("loads")(stripped[py::slice(6, PY_SSIZE_T_MAX, 1)]);
    } catch (py::error_already_set& e) {
        if (!e.matches(py::module_::import("json").attr("JSONDecodeError"))) throw;
        log_error("Failed to decode JSON: " + py::str(e.value()).cast<std::string>() +
                  ". Line content: " + stripped.cast<std::string>());
        return py::none();
    }
    return first_choice_content(chunk);
}

}  // namespace

py::object line_delta(const std::string& line) {
    if (line.empty()) return py::none();
    try {
        py::object stripped = py::bytes(line).attr("decode")("utf-8").attr("strip")();
        if (!stripped.attr("startswith")("data: ").cast<bool>()) return py::none();
        return payload_delta(stripped);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        log_error("Unexpected error: " + py::str(e.value()).cast<std::string>());
        return py::none();
    }
}

py::object delta_reader() {
    auto splitter = std::make_shared<LineSplitter>();
    py::object per_line = make_function(Fn("line_delta").arg("line").module("halvoracore.llm_chat"),
                                        [](Args& a) { return line_delta(a[0].cast<std::string>()); });
    return make_function(Fn("read").arg("chunk").module("halvoracore.llm_chat"), [splitter, per_line](Args& a) {
        std::vector<std::string> lines =
            a.is_none(0) ? splitter->finish() : splitter->feed(a[0].cast<std::string_view>());
        py::list raw;
        for (std::string& line : lines) raw.append(py::bytes(line));
        py::object builtins = py::module_::import("builtins");
        return builtins.attr("filter")(py::none(), builtins.attr("map")(per_line, raw));
    });
}

}  // namespace hlv::llm_chat
