// Splitting a snippet's docstring into descriptions, parameters and returns.
#include "common/pyutil.hpp"
#include "snippet_kit/snippet_parts.hpp"

namespace hlv::snippet_kit {

namespace {

// Text handed to doc() for parse_docstring at registration; the four keys it lists are the ones
// result fills in.
constexpr const char* parse_doc =
    "Parse the docstring into its components.\n"
    "\n"
    ":returns: a dictionary of the form:\n"
    "    {\n"
    "        \"short_description\": ...,\n"
    "        \"long_description\": ...,\n"
    "        \"params\": [{\"name\": ..., \"doc\": ...}, ...],\n"
    "        \"returns\": ...\n"
    "    }";

// With dot_all, "." also matches line breaks, which the doc groups need in order to run over
// several lines.
py::object compile(const char* pattern, bool dot_all) {
    py::module_ re = py::module_::import("re");
    return dot_all ? re.attr("compile")(pattern, re.attr("DOTALL")) : re.attr("compile")(pattern);
}

// Removes the indentation shared by the lines after the first, plus blank lines at both ends. For
// "a\n    b\n      c" the shared indent is 4, so the result is "a\nb\n  c\n": deeper lines keep
// their extra two blanks. None and empty text give "", which also guarantees that lines[0] exists
// further down.
py::object trim(Args& a) {
    py::object docstring = a[1];
    if (docstring.is_none() || py::len(docstring) == 0) return py::str("");
    py::list lines = docstring.attr("expandtabs")().attr("splitlines")();
    const Py_ssize_t sentinel = PY_SSIZE_T_MAX;
    Py_ssize_t indent = sentinel;
    const Py_ssize_t count = static_cast<Py_ssize_t>(py::len(lines));
    // Starts at 1 because the first line follows the opening quotes, so its indentation says
    // nothing about the block.
    for (Py_ssize_t i = 1; i < count; ++i) {
        py::object line = lines[i];
        py::object stripped = line.attr("lstrip")();
        // Blank lines are left out of the minimum; an empty line would otherwise force the shared
        // indent to 0.
        if (py::len(stripped) > 0)
            indent = std::min(indent, static_cast<Py_ssize_t>(py::len(line) - py::len(stripped)));
    }
    py::list trimmed;
    trimmed.append(lines[0].attr("strip")());
    // An indent still at the sentinel means that there are no further lines or that they are all
    // blank, so nothing is added after the first.
    if (indent < sentinel)
        for (Py_ssize_t i = 1; i < count; ++i) trimmed.append(slice(lines[i], indent, PY_SSIZE_T_MAX).attr("rstrip")());
    while (py::len(trimmed) > 0 && py::len(trimmed[py::len(trimmed) - 1]) == 0) trimmed.attr("pop")();
    while (py::len(trimmed) > 0 && py::len(trimmed[0]) == 0) trimmed.attr("pop")(0);
    // Text that had a line break ends with one again: the empty last item makes join write a final
    // "\n".
    if (docstring.attr("__contains__")("\n").cast<bool>()) trimmed.append(py::str(""));
    return py::str("\n").attr("join")(trimmed);
}

// Strips each line on both sides, so unlike trim it keeps no relative indentation. Blank lines
// inside the text stay as empty lines.
py::object reindent(Args& a) {
    py::list parts = a[1].attr("strip")().attr("split")("\n");
    py::list stripped;
    for (py::handle part : parts) stripped.append(part.attr("strip")());
    return py::str("\n").attr("join")(stripped);
}

// Gives each exit of parse_docstring the same four keys, so readers can index them without testing
// for presence.
py::dict result(py::object short_desc, py::object long_desc, py::object params, py::object returns) {
    py::dict out;
    out["short_description"] = short_desc;
    out["long_description"] = long_desc;
    out["params"] = params;
    out["returns"] = returns;
    return out;
}

// Cuts in three steps: first line, free text up to the first marker, then the marked sections.
// Helpers and patterns are reached through cls, so a subclass can replace them.
py::object parse_docstring(Args& a) {
    py::object cls = a[0], docstring = a[1];
    py::str empty("");
    if (docstring.is_none() || py::len(docstring) == 0) return result(empty, empty, py::list(), empty);
    py::object trimmed = cls.attr("trim")(docstring.attr("lstrip")("\n"));
    // Splits at the first line break alone, giving one or two parts; one part means there is just
    // a short description.
    py::list parts = trimmed.attr("split")("\n", 1);
    py::object short_desc = parts[0];
    if (py::len(parts) < 2) return result(short_desc, empty, py::list(), empty);

    py::object long_desc = parts[1].attr("strip")();
    py::object sections = py::none();
    py::object start = cls.attr("PARAM_OR_RETURNS_REGEX").attr("search")(long_desc);
    if (!start.is_none()) {
        // For "More.\n\n:param x: y" the match starts at 7, so sections begins with ":param" and
        // long_desc is cut back to "More.".
        const Py_ssize_t at = start.attr("start")().cast<Py_ssize_t>();
        sections = slice(long_desc, at, PY_SSIZE_T_MAX).attr("strip")();
        long_desc = slice(long_desc, 0, at).attr("rstrip")();
    }
    if (sections.is_none() || py::len(sections) == 0) return result(short_desc, long_desc, py::list(), empty);

    py::list params;
    // A match stops in front of the next marker without consuming it, so finditer finds the
    // following ":param" intact.
    for (py::handle match : cls.attr("PARAM_REGEX").attr("finditer")(sections)) {
        py::dict param;
        param["name"] = match.attr("group")("name");
        param["doc"] = cls.attr("trim")(match.attr("group")("doc"));
        params.append(param);
    }
    py::object returns = empty;
    py::object found = cls.attr("RETURNS_REGEX").attr("search")(sections);
    // The group runs from the marker to the end of sections, line breaks included; without a match
    // returns stays "".
    if (!found.is_none()) returns = cls.attr("reindent")(found.attr("group")("doc"));
    return result(short_desc, long_desc, params, returns);
}

}  // namespace

// Stores the patterns under the names that parse_docstring looks up on cls; a renamed pattern must
// change in both places.
void add_docstring_parser(ClassBuilder& c) {
    c.attr("PARAM_OR_RETURNS_REGEX", compile(":(?:param|returns)", false));
    c.attr("RETURNS_REGEX", compile(":returns: (?P<doc>.*)", true));
    // The doc group is lazy and ends before the next ":param", ":return" (which also covers
    // ":returns") or ":raises"; \Z lets the last parameter run to the end of the text.
    c.attr("PARAM_REGEX", compile(R"(:param (?P<name>\w+): (?P<doc>.*?)(?:(?=:param)|(?=:return)|(?=:raises)|\Z))", true));
    c.class_method(Fn("trim").arg("cls").arg("docstring", "str").returns("str").doc("trim function from PEP-257"), trim);
    c.class_method(Fn("reindent").arg("cls").arg("string", "str").returns("str"), reindent);
    c.class_method(Fn("parse_docstring").arg("cls").arg("docstring", "Optional[str]").returns("dict").doc(parse_doc),
                   parse_docstring);
}

}  // namespace hlv::snippet_kit
