/*
 * Feeds raw body chunks through one LineSplitter and turns each completed line into a text delta
 * or nothing. Splitting happens at once in read, while decoding and JSON parsing wait in a map and
 * filter pair until the caller takes the next delta. A line passes from line_delta to
 * payload_delta to first_choice_content, and whatever yields None is dropped on the way out. The
 * splitter is the state shared between reads, so a reader serves a single body.
 */
#include "llm_chat/stream_lines.hpp"

#include "common/callable.hpp"
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "llm_chat/chat_wire.hpp"
#include "llm_chat/line_splitter.hpp"

namespace hlv::llm_chat {

namespace {

constexpr const char* module_name = "halvoracore.llm_chat";
// A log entry shows this much of a line: enough to tell what the service
// sent, not a megabyte of it.
constexpr Py_ssize_t shown_chars = 200;

// The service's text as a log entry shows it: the key masked, then cut to
// its first characters and a count of the rest.
std::string shown(const py::object& text, const py::object& headers) {
    // Mask before cutting: a key that straddles the cut would otherwise leave a fragment the mask
    // could not match.
    py::str masked = mask_key(text, headers);
    // With 250 characters rest is 50, so the entry shows the first 200 and " ... (50 more
    // characters)"; at 200 or fewer the text is shown whole.
    const Py_ssize_t rest = static_cast<Py_ssize_t>(py::len(masked)) - shown_chars;
    if (rest <= 0) return masked.cast<std::string>();
    return py::str(masked[py::slice(0, shown_chars, 1)]).cast<std::string>() + " ... (" + std::to_string(rest) +
           " more characters)";
}

py::object first_choice_content(const py::object& chunk) {
    // A JSON number, for example, does not support this test; its TypeError goes up to line_delta,
    // which logs it.
    int has_choices = PySequence_Contains(chunk.ptr(), py::str("choices").ptr());
    if (has_choices < 0) throw py::error_already_set();
    if (!has_choices) return py::none();
    py::object delta = chunk[py::str("choices")][py::int_(0)].attr("get")("delta", py::dict());
    py::object content = delta.attr("get")("content");
    // An empty string becomes None as well, so callers see no empty deltas.
    return py::bool_(content) ? content : py::none();
}

py::object payload_delta(const py::object& stripped, const py::object& headers) {
    py::object chunk;
    try {
        // Index 6 is the length of "data: ", which line_delta has already checked for.
        chunk = py::module_::import("json").attr("loads")(stripped[py::slice(6, PY_SSIZE_T_MAX, 1)]);
    } catch (py::error_already_set& e) {
        if (!e.matches(py::module_::import("json").attr("JSONDecodeError"))) throw;
        log_error("Failed to decode JSON: " + py::str(e.value()).cast<std::string>() +
                  ". Line content: " + shown(stripped, headers));
        return py::none();
    }
    return first_choice_content(chunk);
}

// An iterator whose first step raises the error of a line past the bound.
py::object line_too_long(std::size_t limit) {
    py::object fail = make_function(Fn("line_too_long").module(module_name), [limit](Args&) -> py::object {
        raise(PyExc_ValueError, "A line of the streamed answer is longer than the limit of " + std::to_string(limit) +
                                    " bytes (" + line_bound_setting + ")");
    });
    // The two-argument iter calls fail on the first step, so the error surfaces there and not when
    // the iterator is built.
    return py::module_::import("builtins").attr("iter")(fail, py::none());
}

}  // namespace

py::object line_delta(const std::string& line, const py::object& headers) {
    if (line.empty()) return py::none();
    try {
        py::object stripped = py::bytes(line).attr("decode")("utf-8").attr("strip")();
        // The strip comes first, so a bare "data: " shrinks to "data:", fails this test and is
        // skipped without a log entry.
        if (!stripped.attr("startswith")("data: ").cast<bool>()) return py::none();
        return payload_delta(stripped, headers);
    } catch (py::error_already_set& e) {
        // KeyboardInterrupt and SystemExit do not derive from Exception and pass through to the
        // caller.
        if (!e.matches(PyExc_Exception)) throw;
        log_error("Unexpected error: " + shown(py::str(e.value()), headers));
        return py::none();
    }
}

py::object delta_reader(const py::object& headers) {
    const std::size_t limit = max_line_bytes();
    auto splitter = std::make_shared<LineSplitter>(limit);
    py::object per_line = make_function(Fn("line_delta").arg("line").module(module_name),
                                        [headers](Args& a) { return line_delta(a[0].cast<std::string>(), headers); });
    return make_function(Fn("read").arg("chunk").module(module_name), [splitter, per_line, limit](Args& a) {
        std::vector<std::string> lines =
            a.is_none(0) ? splitter->finish() : splitter->feed(a[0].cast<std::string_view>());
        py::list raw;
        for (std::string& line : lines) raw.append(py::bytes(line));
        py::object builtins = py::module_::import("builtins");
        py::object deltas = builtins.attr("filter")(py::none(), builtins.attr("map")(per_line, raw));
        if (!splitter->too_long()) return deltas;
        // chain reaches the failing iterator only after deltas is used up, which keeps the error
        // behind the good lines.
        return import_attr("itertools", "chain")(deltas, line_too_long(limit));
    });
}

}  // namespace hlv::llm_chat
