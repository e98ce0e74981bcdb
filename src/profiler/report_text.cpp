#include "profiler/report_text.hpp"

#include "common/pyutil.hpp"

namespace hlv::profiler {

namespace {

// The library writes names into text and into attributes in double quotes: a
// "<" may open an element there and a '"' close the attribute, and an "&"
// may read as a character reference.  Other names read as they are.
bool holds_markup(const py::str& text) {
    for (const char* c : {"<", "\""})
        if (text.attr("__contains__")(c).cast<bool>()) return true;
    return !import_attr("html", "unescape")(text).equal(text);
}

// The title also goes into the report's link to its settings, a data URL of
// their JSON, percent-encoded: there the original goes in the same way.
std::string in_link(const py::str& original) {
    py::str json = json_dumps(original);
    return import_attr("urllib.parse", "quote")(json[py::slice(1, -1, 1)]).cast<std::string>();
}

}  // namespace

py::str shown_text(const py::handle& text) {
    return import_attr("html", "escape")(py::str(text), py::arg("quote") = true);
}

StandIns::StandIns() : marker_("hlv" + import_attr("secrets", "token_hex")(8).cast<std::string>() + "_") {}

py::str StandIns::stand_in(const py::str& original) {
    if (!numbers_.contains(original)) {
        numbers_[original] = py::int_(shown_.size());
        shown_.push_back(shown_text(original).cast<std::string>());
        encoded_.push_back(in_link(original));
    }
    return py::str(marker_ + std::to_string(numbers_[original].cast<size_t>()) + "=");
}

py::object StandIns::text(const py::object& text) {
    py::str shown(text);
    return holds_markup(shown) ? stand_in(shown) : text;
}

py::object StandIns::frame(const py::object& df) {
    bool pandas = py::isinstance(df, import_attr("pandas", "DataFrame"));
    if (!pandas && !has_attr(df, "toDF")) return df;
    py::list names;
    bool renamed = false;
    for (py::handle name : df.attr("columns")) {
        bool markup = py::isinstance<py::str>(name) && holds_markup(py::reinterpret_borrow<py::str>(name));
        names.append(markup ? py::object(stand_in(py::reinterpret_borrow<py::str>(name)))
                            : py::reinterpret_borrow<py::object>(name));
        renamed = renamed || markup;
    }
    if (!renamed) return df;
    if (!pandas) return df.attr("toDF")(*names);
    py::object copy = df.attr("copy")(py::arg("deep") = false);
    copy.attr("columns") = names;
    return copy;
}

py::str StandIns::restore(const py::str& html) const {
    const std::string in = html.cast<std::string>();
    std::string out;
    out.reserve(in.size());
    size_t from = 0;
    for (size_t at = in.find(marker_); at != std::string::npos; at = in.find(marker_, from)) {
        size_t digits = at + marker_.size(), end = digits;
        while (end < in.size() && in[end] >= '0' && in[end] <= '9') ++end;
        out.append(in, from, digits - from);
        from = digits;
        bool encoded = in.compare(end, 3, "%3D") == 0;
        if (end == digits || end - digits > 9 || (!encoded && in.compare(end, 1, "=") != 0)) continue;
        size_t number = std::stoul(in.substr(digits, end - digits));
        if (number >= shown_.size()) continue;
        out.resize(out.size() - marker_.size());
        out += encoded ? encoded_[number] : shown_[number];
        from = end + (encoded ? 3 : 1);
    }
    out.append(in, from, std::string::npos);
    return py::str(out);
}

}  // namespace hlv::profiler
