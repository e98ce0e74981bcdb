#include "tableops/mistakes.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "tableops/formula_translate.hpp"
#include "tableops/runner.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <regex>

namespace hlv::tableops {

namespace {

constexpr const char* missing_column_class = "_MissingColumn";
// A wide frame is listed by its first columns and its count.
constexpr std::size_t listed_choices = 12;
// A syntax error shows this many characters of the text from its place on.
constexpr Py_ssize_t shown_near = 20;
// The binder's, the group-by's and the comparison's texts are well within this.
constexpr std::size_t longest_known_text = 1000;

// The reductions that group-by and time-sample steps take by name.
const char* const aggregations[] = {"all",  "any", "count",   "first", "last", "max",  "mean", "median", "min",
                                    "nunique", "prod", "sem", "size", "skew", "std", "sum", "var"};

// Those that Spark's group-by computes by name as pandas does; it has no
// function for the others, or one (size, any) of another meaning.
const char* const spark_aggregations[] = {"count", "first", "last", "max", "mean", "median", "min", "nunique",
                                          "std", "sum"};

// Step parameters that name columns of the frame the step runs on.
const char* const column_params[] = {"COLUMN_LIST",      "COLUMN_NAME",          "FROM_COLUMN_NAME",
                                     "COLUMNS_DICT",     "GROUP_BY_AGG_DICT",    "TIME_SAMPLE_DATE_COL",
                                     "TIME_SAMPLE_SUMMARY_COL", "LEFT_KEY_COLUMN_NAME"};

struct Scene {
    py::list columns;
    // The formula or filter the user wrote, and which of the two it is.
    std::optional<std::string> written;
    const char* written_kind = "formula";
    std::vector<py::object> named;
    std::vector<py::object> aggregations;
};

std::string text_of(py::handle v) { return py::str(v).cast<std::string>(); }
std::string repr_of(py::handle v) { return py::repr(v).cast<std::string>(); }

bool contains(const py::list& values, py::handle v) {
    const int in = PySequence_Contains(values.ptr(), v.ptr());
    if (in < 0) throw py::error_already_set();
    return in == 1;
}

// The names of every "col[...]" in the text, each up to the first "]" after it.
std::vector<py::object> references(const std::string& text) {
    std::vector<py::object> out;
    for (std::size_t at = text.find("col["); at != std::string::npos; at = text.find("col[", at)) {
        const std::size_t close = text.find(']', at);
        if (close == std::string::npos) break;
        out.push_back(py::str(text.substr(at + 4, close - at - 4)));
        at = close + 1;
    }
    return out;
}

void add_values(std::vector<py::object>& out, py::handle value, bool keys) {
    if (PyUnicode_Check(value.ptr()) || !py::isinstance<py::iterable>(value)) {
        out.push_back(py::reinterpret_borrow<py::object>(value));
        return;
    }
    if (keys && !py::isinstance<py::dict>(value)) return;
    for (py::handle v : value) out.push_back(py::reinterpret_borrow<py::object>(v));
}

Scene scene_of(py::handle df, py::handle step) {
    Scene s;
    s.columns = py::list(df.attr("columns"));
    const py::object params = step.attr("step_params");
    if (!py::isinstance<py::dict>(params)) return s;
    const py::object member = glbl("StepParam");
    for (const char* key : column_params) {
        const py::object k = member.attr(key);
        if (!params.contains(k)) continue;
        const py::object value = params[k];
        const bool keyed = std::string_view(key).find("DICT") != std::string_view::npos;
        add_values(s.named, value, keyed);
        if (std::string_view(key) == "GROUP_BY_AGG_DICT" && py::isinstance<py::dict>(value))
            for (py::handle methods : py::reinterpret_borrow<py::dict>(value).attr("values")())
                add_values(s.aggregations, methods, false);
    }
    const py::object sample_method = member.attr("TIME_SAMPLE_AGG_METHOD");
    if (params.contains(sample_method)) add_values(s.aggregations, params[sample_method], false);
    for (const auto& [key, kind] : {std::pair{"FORMULA_EXPRESSION", "formula"}, std::pair{"FILTER_EXPRESSION", "filter"}}) {
        const py::object k = member.attr(key);
        if (params.contains(k) && PyUnicode_Check(params[k].ptr())) {
            s.written = text_of(params[k]);
            s.written_kind = kind;
        }
    }
    return s;
}

// The columns the step or its text names that the frame lacks, once each.
std::vector<py::object> missing_columns(const Scene& s) {
    std::vector<py::object> wanted = s.named;
    if (s.written)
        for (py::object& r : references(*s.written)) wanted.push_back(std::move(r));
    py::list seen;
    std::vector<py::object> out;
    for (const py::object& w : wanted) {
        if (contains(s.columns, w) || contains(seen, w)) continue;
        seen.append(w);
        out.push_back(w);
    }
    return out;
}

std::string listed(const std::vector<py::object>& items, std::size_t most) {
    std::string out;
    for (std::size_t i = 0; i < items.size() && i < most; ++i) out += (i ? ", " : "") + repr_of(items[i]);
    if (items.size() > most) out += ", ... (" + std::to_string(items.size()) + " in all)";
    return out;
}

// "no column 'vlaue'; did you mean 'value'?" or, with nothing near,
// "no column 'x'; the columns are 'a', 'b'".
std::string not_there(const std::string& kind, const std::vector<py::object>& wanted, const std::vector<py::object>& choices) {
    std::string line = "no " + kind + (wanted.size() == 1 ? " " : "s ") + listed(wanted, listed_choices);
    const py::object close_matches = import_attr("difflib", "get_close_matches");
    py::list texts;
    for (const py::object& c : choices) texts.append(py::str(c));
    std::vector<py::object> nearest;
    for (const py::object& w : wanted) {
        const py::list match = close_matches(py::str(w), texts, py::arg("n") = 1);
        if (py::len(match) == 0) {
            nearest.clear();
            break;
        }
        nearest.push_back(choices[py::int_(texts.attr("index")(match[0])).cast<std::size_t>()]);
    }
    if (!nearest.empty()) return line + "; did you mean " + listed(nearest, nearest.size()) + "?";
    if (choices.empty()) return line + "; there are none";
    return line + "; the " + kind + "s are " + listed(choices, listed_choices);
}

std::vector<py::object> as_vector(const py::list& l) {
    std::vector<py::object> out;
    for (py::handle v : l) out.push_back(py::reinterpret_borrow<py::object>(v));
    return out;
}

std::string column_line(const py::list& columns, const std::vector<py::object>& missing) {
    return not_there("column", missing, as_vector(columns));
}

std::string arguments(long n) { return std::to_string(n) + (n == 1 ? " argument" : " arguments"); }

// What the formula function whose methods have this stem takes, as its
// scalar method's signature tells.
struct Takes {
    std::optional<std::string> name;
    long required = 0, positional = 0;
    bool open = false;

    std::string line(long given) const {
        std::string takes;
        if (open) takes = "at least " + arguments(required);
        else if (positional == 0) takes = "no arguments";
        else if (required == positional) takes = arguments(required);
        else takes = std::to_string(required) + (positional == required + 1 ? " or " : " to ") + arguments(positional);
        return *name + " takes " + takes + " (" + std::to_string(given) + " given)";
    }
    bool fits(long given) const { return given >= required && (open || given <= positional); }
};

// The catalogue NAME whose methods have this stem.
std::optional<std::string> function_name(const std::string& stem) {
    for (const std::string& name : catalogue_names())
        if (method_stem(name) == stem) return name;
    return std::nullopt;
}

Takes takes_of(const std::string& stem) {
    Takes t;
    t.name = function_name(stem);
    if (!t.name) return t;
    const py::object scalar = glbl("TableopsC2").attr(("hlv_" + stem).c_str());
    const py::object parameter = import_attr("inspect", "Parameter");
    for (py::handle p : import_attr("inspect", "signature")(scalar).attr("parameters").attr("values")()) {
        const py::object kind = p.attr("kind");
        if (kind.equal(parameter.attr("VAR_POSITIONAL"))) t.open = true;
        if (!kind.equal(parameter.attr("POSITIONAL_ONLY")) && !kind.equal(parameter.attr("POSITIONAL_OR_KEYWORD")))
            continue;
        ++t.positional;
        if (p.attr("default").is(parameter.attr("empty"))) ++t.required;
    }
    return t;
}

// "ROUND takes 2 arguments (3 given)", from the binder's text about hlv_round_fast.
std::optional<std::string> function_line(const std::string& message) {
    static const std::regex pattern(
        R"(^hlv_(\w+?)(_fast)?\(\) (?:takes (?:exactly |at least |at most |from \d+ to )?\d+ positional arguments? (?:\((\d+) given\)|but (\d+) (?:was|were) given)|missing (\d+) required positional arguments?))");
    std::smatch m;
    if (!std::regex_search(message, m, pattern)) return std::nullopt;
    const Takes takes = takes_of(m.str(1));
    if (!takes.name) return std::nullopt;
    long given = 0;
    if (m[5].matched) given = takes.required - std::stol(m.str(5));
    else given = std::stol(m[3].matched ? m.str(3) : m.str(4)) - (m[2].matched ? 2 : 0);
    return takes.line(given);
}

std::string value_word(const std::string& type) {
    if (type == "str") return "text";
    if (type == "int" || type == "float" || type == "Decimal" || type.rfind("int", 0) == 0 || type.rfind("float", 0) == 0)
        return "a number";
    if (type == "bool" || type == "bool_") return "a truth value";
    if (type == "Timestamp" || type == "datetime" || type == "date" || type == "datetime64") return "a date-time";
    if (type == "Timedelta" || type == "timedelta") return "a duration";
    if (type == "NoneType" || type == "NAType" || type == "NaTType") return "a missing value";
    return "a value of type " + type;
}

// "'>' cannot compare text with a number; column 'name' holds text", for
// values of the interpreter's types `left` and `right`.
std::string compare_line(const std::string& op, const std::string& left, const std::string& right, const Scene& s,
                         py::handle df) {
    std::string line = "'" + op + "' cannot compare " + value_word(left) + " with " + value_word(right);
    if (!s.written || (left != "str" && right != "str")) return line;
    std::vector<py::object> texts;
    for (const py::object& r : references(*s.written)) {
        if (!contains(s.columns, r)) continue;
        const std::string dtype = text_of(df.attr("dtypes")[r]);
        if (dtype == "object" || dtype.rfind("string", 0) == 0) texts.push_back(r);
    }
    if (texts.empty()) return line;
    return line + "; " + (texts.size() == 1 ? "column " : "columns ") + listed(texts, texts.size()) +
           (texts.size() == 1 ? " holds" : " hold") + " text";
}

std::optional<std::string> comparison_line(const std::string& message, const Scene& s, py::handle df) {
    static const std::regex pattern(R"(^'([^']+)' not supported between instances of '(\w+)' and '(\w+)'$)");
    std::smatch m;
    if (!std::regex_search(message, m, pattern)) return std::nullopt;
    return compare_line(m.str(1), m.str(2), m.str(3), s, df);
}

std::string unknown_aggregation(const py::object& name) {
    std::vector<py::object> known;
    for (const char* a : aggregations) known.push_back(py::str(a));
    return not_there("aggregation", {name}, known);
}

std::optional<std::string> aggregation_line(const std::string& message, const Scene& s, py::handle df) {
    // pandas' group-by, its resampler and Dask's group-by on a method they lack.
    static const std::regex pattern(
        R"(has no attribute '([^']+)'$|^'([^']+)' is not a valid function for '|^unknown aggregate (\S+)$)");
    std::smatch m;
    if (s.aggregations.empty() || !std::regex_search(message, m, pattern)) return std::nullopt;
    const py::str name(m[1].matched ? m.str(1) : m[2].matched ? m.str(2) : m.str(3));
    bool asked = false;
    for (const py::object& a : s.aggregations) asked = asked || a.equal(name);
    if (!asked) return std::nullopt;
    bool listed = false;
    for (const char* a : aggregations) listed = listed || name.equal(py::str(a));
    if (!listed) return unknown_aggregation(name);
    // A name that pandas computes and this engine does not: no spelling to mend.
    if (is_eng(engine_of(df), "DASK")) return "Dask does not compute the aggregation " + repr_of(name);
    return std::nullopt;
}

// The user's text with each column reference made a name of the same
// length, so that the interpreter's parser places a syntax error in the
// text as the user wrote it.
py::str masked(const std::string& text, bool filter) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t at = text.find("col["); at != std::string::npos; at = text.find("col[", pos)) {
        const std::size_t close = text.find(']', at);
        if (close == std::string::npos) break;
        out.append(text, pos, at - pos);
        std::size_t points = 0;
        for (std::size_t i = at; i <= close; ++i) points += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        out += 'c';
        out.append(points - 1, '_');
        pos = close + 1;
    }
    out.append(text, pos, std::string::npos);
    // A filter is read as one line.
    if (filter) std::replace(out.begin(), out.end(), '\n', ' ');
    return py::str(out);
}

// A text that parses as a row of values ("a > 1, b > 2") is one slip: the
// place of the comma after its first value.
std::optional<Py_ssize_t> stray_comma(const py::str& source) {
    const py::object body = import_attr("ast", "parse")(source, "", "eval").attr("body");
    if (py::type::of(body).attr("__name__").cast<std::string>() != "Tuple" || py::len(body.attr("elts")) == 0)
        return std::nullopt;
    const py::object first = body.attr("elts")[py::int_(0)];
    const py::list lines = source.attr("split")("\n");
    const Py_ssize_t line = first.attr("end_lineno").cast<Py_ssize_t>();
    Py_ssize_t at = 0;
    for (Py_ssize_t i = 0; i + 1 < line; ++i) at += static_cast<Py_ssize_t>(py::len(lines[i])) + 1;
    // The parser counts UTF-8 bytes within a line.
    const py::bytes head = py::str(lines[line - 1]).attr("encode")("utf-8");
    at += static_cast<Py_ssize_t>(
        py::len(head[py::slice(0, first.attr("end_col_offset").cast<Py_ssize_t>(), 1)].attr("decode")("utf-8")));
    const Py_ssize_t comma = source.attr("find")(",", at).cast<Py_ssize_t>();
    return comma < 0 ? std::nullopt : std::optional<Py_ssize_t>(comma + 1);
}

// Where in the user's text the parser stops, counted in characters from 1.
std::optional<Py_ssize_t> syntax_position(const std::string& text, bool filter, py::object& message) {
    const py::str source = masked(text, filter);
    try {
        import_attr("builtins", "compile")(source, "", "eval");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_SyntaxError)) return std::nullopt;
        const py::object lineno = e.value().attr("lineno"), offset = e.value().attr("offset");
        if (lineno.is_none() || offset.is_none()) return std::nullopt;
        message = e.value().attr("msg");
        // The parser places an unexpected end of the text at offset 0.
        Py_ssize_t at = offset.cast<Py_ssize_t>();
        if (at < 1) return static_cast<Py_ssize_t>(py::len(source)) + 1;
        const py::list lines = source.attr("split")("\n");
        for (Py_ssize_t i = 0; i + 1 < lineno.cast<Py_ssize_t>() && i < static_cast<Py_ssize_t>(py::len(lines)); ++i)
            at += static_cast<Py_ssize_t>(py::len(lines[i])) + 1;
        return at;
    }
    return stray_comma(source);
}

// "invalid syntax at character 12 of the formula, near '* 2'".
std::string syntax_line(const py::object& error, const std::string& text, const char* kind) {
    py::object message = py::getattr(error, "msg", py::str("invalid syntax"));
    const std::optional<Py_ssize_t> at = syntax_position(text, std::string_view(kind) == "filter", message);
    std::string line = text_of(message);
    if (!at) return line + " in the " + kind;
    const py::str whole(text);
    const Py_ssize_t length = static_cast<Py_ssize_t>(py::len(whole));
    line += " at character " + std::to_string(*at) + " of the " + kind;
    if (*at > length) return line + ", at its end";
    const py::str near = whole[py::slice(*at - 1, std::min(length, *at - 1 + shown_near), 1)];
    return line + ", near " + repr_of(near) + (*at - 1 + shown_near < length ? "..." : "");
}

void reword_in_place(const py::object& error, const std::string& line) {
    error.attr("args") = py::make_tuple(line);
    if (!PyObject_IsInstance(error.ptr(), PyExc_SyntaxError)) return;
    error.attr("msg") = line;
    for (const char* place : {"filename", "lineno", "offset", "text", "end_lineno", "end_offset"})
        error.attr(place) = py::none();
}

// Raised from the raw error where there is one, with its place in the code.
[[noreturn]] void raise_missing(const std::string& line, py::error_already_set* cause) {
    const py::object cls = glbl(missing_column_class);
    const py::object error = cls(line);
    py::object trace;
    if (cause) {
        trace = cause->trace();
        if (trace) cause->value().attr("__traceback__") = trace;
        error.attr("__cause__") = cause->value();
    }
    PyErr_Restore(cls.inc_ref().ptr(), error.inc_ref().ptr(), trace ? trace.inc_ref().ptr() : nullptr);
    throw py::error_already_set();
}

std::optional<std::string> line_for(const py::object& error, const Scene& s, py::handle df) {
    // pandas' query tokenizes a filter before it parses it.
    if (PyObject_IsInstance(error.ptr(), PyExc_SyntaxError) ||
        py::isinstance(error, import_attr("tokenize", "TokenError")))
        return s.written ? std::optional(syntax_line(error, *s.written, s.written_kind)) : std::nullopt;
    const std::string message = text_of(error);
    if (PyObject_IsInstance(error.ptr(), PyExc_NameError) && std::string_view(s.written_kind) == "filter") {
        const std::vector<py::object> missing = missing_columns(s);
        if (!missing.empty()) return column_line(s.columns, missing);
    }
    // The texts looked for are short; a long one is none of them.
    if (message.size() > longest_known_text) return std::nullopt;
    if (PyObject_IsInstance(error.ptr(), PyExc_TypeError)) {
        if (auto line = function_line(message)) return line;
        // A formula's operators name the values they met, and a function's
        // comparison is the function's own.
        if (std::string_view(s.written_kind) == "filter") return comparison_line(message, s, df);
        return std::nullopt;
    }
    if (PyObject_IsInstance(error.ptr(), PyExc_AttributeError) || PyObject_IsInstance(error.ptr(), PyExc_ValueError))
        return aggregation_line(message, s, df);
    return std::nullopt;
}

void reword(py::error_already_set& e, py::handle df, const Scene& s) {
    const py::object error = e.value();
    if (!e.matches(PyExc_Exception)) return;
    if (e.matches(PyExc_KeyError)) {
        const py::object args = error.attr("args");
        const bool our_own = e.matches(glbl(missing_column_class));
        const bool step_param = py::len(args) == 1 && py::isinstance(args[py::int_(0)], glbl("StepParam"));
        if (our_own || step_param) return;
        const std::vector<py::object> missing = missing_columns(s);
        if (!missing.empty()) raise_missing(column_line(s.columns, missing), &e);
        return;
    }
    if (const std::optional<std::string> line = line_for(error, s, df)) reword_in_place(error, *line);
}

// A reworded line is a kindness: should making it fail, the raw error stands.
template <class MakeScene>
void reword_guarded(py::error_already_set& e, py::handle df, MakeScene make_scene) {
    std::optional<Scene> s;
    try {
        s = make_scene();
    } catch (py::error_already_set&) {
        return;
    }
    try {
        reword(e, df, *s);
    } catch (py::error_already_set& raised) {
        if (raised.matches(glbl(missing_column_class))) throw;
    } catch (std::exception&) {
        // A number or a pattern that the texts did not hold as expected.
    }
}

py::object plain_text(py::handle self) {
    const py::tuple args = self.attr("args");
    return args.empty() ? py::str("") : py::str(args[0]);
}

}  // namespace

void name_step_mistake(py::error_already_set& e, py::handle df, py::handle step) {
    reword_guarded(e, df, [&] { return scene_of(df, step); });
}

void name_formula_mistake(py::error_already_set& e, py::handle df, const std::string& formula) {
    reword_guarded(e, df, [&] {
        Scene s;
        s.columns = py::list(df.attr("columns"));
        s.written = formula;
        return s;
    });
}

void refuse_spark_aggregations(py::handle methods) {
    std::vector<py::object> names;
    add_values(names, methods, false);
    for (const py::object& name : names) {
        // A function or any other aggregation but a name is Spark's to read.
        if (!PyUnicode_Check(name.ptr())) continue;
        const auto is = [&](const char* a) { return name.equal(py::str(a)); };
        if (std::any_of(std::begin(spark_aggregations), std::end(spark_aggregations), is)) continue;
        if (!std::any_of(std::begin(aggregations), std::end(aggregations), is))
            raise(PyExc_AttributeError, unknown_aggregation(name));
        std::vector<py::object> computed;
        for (const char* a : spark_aggregations) computed.push_back(py::str(a));
        raise(PyExc_ValueError, "aggregation " + repr_of(name) + " is not computed on Spark; Spark computes " +
                                    listed(computed, computed.size()));
    }
}

void check_argument_count(const std::string& stem, long given) {
    const Takes takes = takes_of(stem);
    if (takes.name && !takes.fits(given)) raise(PyExc_TypeError, takes.line(given));
}

void refuse_comparison(py::handle df, const std::string& filter, const std::string& op, const std::string& left,
                       const std::string& right) {
    Scene s;
    s.columns = py::list(df.attr("columns"));
    s.written = filter;
    s.written_kind = "filter";
    raise(PyExc_TypeError, compare_line(op, left, right, s, df));
}

void raise_missing_columns(py::handle df, const std::vector<py::object>& missing) {
    raise_missing(column_line(py::list(df.attr("columns")), missing), nullptr);
}

void check_columns_present(py::handle df, py::handle labels) {
    const py::object present = df.attr("columns");
    std::vector<py::object> missing;
    for (py::handle label : labels)
        if (!present.contains(label)) missing.push_back(py::reinterpret_borrow<py::object>(label));
    if (!missing.empty()) raise_missing_columns(df, missing);
}

void add_mistake_names(py::module_& m) {
    // A key error's text is the repr of its key; this one's is the line itself.
    py::dict body;
    body["__module__"] = m.attr("__name__");
    body["__doc__"] = py::str("A column that a step names and the frame lacks.");
    body["__str__"] = py::cpp_function(plain_text, py::is_method(py::none()));
    m.attr(missing_column_class) =
        import_attr("builtins", "type")(missing_column_class, py::make_tuple(py::handle(PyExc_KeyError)), body);
}

}  // namespace hlv::tableops
