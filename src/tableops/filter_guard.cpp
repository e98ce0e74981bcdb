#include "tableops/filter_guard.hpp"

#include "common/errors.hpp"
#include "tableops/formula_repeat.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>

namespace hlv::tableops {

namespace {

[[noreturn]] void refuse(const std::string& what) {
    hlv::raise(PyExc_ValueError,
               "Filter may only use column names, literals, operators and the filter notation's tests; found " + what);
}

std::string node_kind(py::handle node) { return py::type::of(node).attr("__name__").cast<std::string>(); }

py::module_ parsing() { return py::module_::import("pandas.core.computation.parsing"); }

// What the tokens show and the tree no longer does: "@" (pandas reads it as a
// caller's variable), comments and triple quotes, which other engines' parsers
// (Spark SQL) would read differently from the text that is checked here.
void check_tokens(const py::object& query) {
    const int op = py::module_::import("token").attr("OP").cast<int>();
    const int comment = py::module_::import("token").attr("COMMENT").cast<int>();
    const int string = py::module_::import("token").attr("STRING").cast<int>();
    for (py::handle token : parsing().attr("tokenize_string")(query)) {
        const int kind = token[py::int_(0)].cast<int>();
        py::str text = token[py::int_(1)];
        if (kind == op && text.equal(py::str("@"))) refuse("an @ reference");
        if (kind == comment) refuse("a comment");
        if (kind == string) {
            py::object body = text.attr("lstrip")("rRbBuUfF");
            if (body.attr("startswith")(py::make_tuple("'''", "\"\"\"")).cast<bool>()) refuse("a triple-quoted text");
        }
    }
}

class Checker {
public:
    explicit Checker(py::handle columns) {
        py::object clean = parsing().attr("clean_column_name");
        for (py::handle column : columns)
            if (py::isinstance<py::str>(column)) names_.insert(clean(column).cast<std::string>());
    }

    void check(py::handle node) {
        const std::string kind = node_kind(node);
        if (kind == "Constant") return;
        if (kind == "Name") return check_name(node);
        if (kind == "BinOp") return check_binop(node);
        if (kind == "UnaryOp") return check(node.attr("operand"));
        if (kind == "BoolOp") return check_all(node.attr("values"));
        if (kind == "Compare") {
            check(node.attr("left"));
            return check_all(node.attr("comparators"));
        }
        if (kind == "List" || kind == "Tuple") return check_all(node.attr("elts"));
        if (kind == "Call") return check_call(node);
        if (kind == "Attribute") refuse("the attribute " + node.attr("attr").cast<std::string>());
        refuse(kind);
    }

private:
    void check_all(py::iterable nodes) {
        for (py::handle n : nodes) check(n);
    }

    void check_name(py::handle node) {
        py::object id = node.attr("id");
        if (!names_.count(id.cast<std::string>())) {
            PyErr_SetObject(py::module_::import("pandas.errors").attr("UndefinedVariableError").ptr(), id.ptr());
            throw py::error_already_set();
        }
    }

    void check_binop(py::handle node) {
        check(node.attr("left"));
        check(node.attr("right"));
        // The evaluators fold constants with the interpreter's integers, so
        // 9**9**9 would never return.
        if (is_op(node, "Pow") || is_op(node, "LShift")) integer_value(node);
        if (is_op(node, "Mult")) text_length(node);
        // pandas' evaluators know no shifts, exclusive or or matrix product.
        for (const auto& [op, symbol] : {std::pair{"LShift", "<<"}, std::pair{"RShift", ">>"},
                                         std::pair{"BitXor", "^"}, std::pair{"MatMult", "@"}})
            if (is_op(node, op)) refuse(std::string("the operator ") + symbol);
    }

    // The length of a text constant expression (texts, `+` of texts, texts
    // `*` integers), refusing a repetition longer than the longest text a
    // formula may build; nothing for any other expression.
    std::optional<double> text_length(py::handle node) {
        const std::string kind = node_kind(node);
        if (kind == "Constant") {
            py::object value = node.attr("value");
            if (py::isinstance<py::str>(value)) return static_cast<double>(py::len(value));
            return std::nullopt;
        }
        if (kind != "BinOp" || (!is_op(node, "Add") && !is_op(node, "Mult"))) return std::nullopt;
        auto left = text_length(node.attr("left"));
        auto right = text_length(node.attr("right"));
        if (is_op(node, "Add")) return left && right ? std::optional<double>(*left + *right) : std::nullopt;
        if (left.has_value() == right.has_value()) return std::nullopt;  // no text, or text times text
        auto count = integer_value(left ? node.attr("right") : node.attr("left"));
        if (!count) return std::nullopt;
        double times = PyLong_AsDouble(count->ptr());
        if (times == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            times = HUGE_VAL;
        }
        const double length = (left ? *left : *right) * std::max(0.0, times);
        if (length > longest_repeated_text)
            refuse("a text repeated past " + std::to_string(longest_repeated_text) + " characters");
        return length;
    }

    // The tests of the notation: X.isnull(), X.notnull() and
    // X.str.startswith/endswith/contains(na=..., pat=...).
    void check_call(py::handle node) {
        py::handle func = node.attr("func");
        if (node_kind(func) == "Name") refuse("the call " + func.attr("id").cast<std::string>());
        if (node_kind(func) != "Attribute") refuse("a call of " + node_kind(func));
        const std::string method = func.attr("attr").cast<std::string>();
        py::handle owner = func.attr("value");
        if (py::len(node.attr("args"))) refuse("positional arguments of " + method);
        if (method == "isnull" || method == "notnull") {
            if (py::len(node.attr("keywords"))) refuse("keyword arguments of " + method);
            return check(owner);
        }
        if (method != "startswith" && method != "endswith" && method != "contains") refuse("the call " + method);
        if (node_kind(owner) != "Attribute" || owner.attr("attr").cast<std::string>() != "str")
            refuse("the call " + method + " outside the text accessor");
        for (py::handle keyword : node.attr("keywords")) {
            py::object arg = keyword.attr("arg");
            if (arg.is_none() || (!arg.equal(py::str("na")) && !arg.equal(py::str("pat"))))
                refuse("keyword arguments of " + method + " other than na and pat");
            check(keyword.attr("value"));
        }
        check(owner.attr("value"));
    }

    static bool is_op(py::handle node, const char* op) { return node_kind(node.attr("op")) == op; }

    static long long bits(const py::object& value) {
        return value.attr("__abs__")().attr("bit_length")().cast<long long>();
    }

    // The value of an integer constant expression, refusing a power or shift
    // whose result would not fit 64 bits; nothing for any other expression.
    std::optional<py::object> integer_value(py::handle node) {
        const std::string kind = node_kind(node);
        if (kind == "Constant") {
            py::object value = node.attr("value");
            if (py::isinstance<py::int_>(value)) return value;
            return std::nullopt;
        }
        if (kind == "UnaryOp") {
            auto operand = integer_value(node.attr("operand"));
            if (!operand || is_op(node, "Not")) return std::nullopt;
            return computed(node, py::make_tuple(*operand));
        }
        if (kind != "BinOp") return std::nullopt;
        auto left = integer_value(node.attr("left"));
        auto right = integer_value(node.attr("right"));
        if (!left || !right) return std::nullopt;
        const bool grows = is_op(node, "Pow") || is_op(node, "LShift");
        if (grows && bits(*left) > 1 && right->cast<py::int_>() > py::int_(64))
            refuse("an integer power that does not fit 64 bits");
        auto value = computed(node, py::make_tuple(*left, *right));
        if (grows && value && bits(*value) > 63) refuse("an integer power that does not fit 64 bits");
        return value;
    }

    // The operator of `node` applied to `operands`; nothing where it fails
    // (division by zero), which the query then reports itself.
    static std::optional<py::object> computed(py::handle node, const py::tuple& operands) {
        static const std::pair<const char*, const char*> functions[] = {
            {"Add", "add"},       {"Sub", "sub"},         {"Mult", "mul"},       {"FloorDiv", "floordiv"},
            {"Mod", "mod"},       {"Pow", "pow"},         {"LShift", "lshift"},  {"RShift", "rshift"},
            {"BitAnd", "and_"},   {"BitOr", "or_"},       {"BitXor", "xor"},     {"USub", "neg"},
            {"UAdd", "pos"},      {"Invert", "invert"},
        };
        const std::string op = node_kind(node.attr("op"));
        for (const auto& [name, function] : functions) {
            if (op != name) continue;
            try {
                py::object value = py::module_::import("operator").attr(function)(*operands);
                if (py::isinstance<py::int_>(value)) return value;
            } catch (py::error_already_set&) {
            }
            return std::nullopt;
        }
        return std::nullopt;
    }

    std::unordered_set<std::string> names_;
};

}  // namespace

namespace {

// The query with each back-ticked name, its ticks included, made an
// identifier of its length; a tick inside a quoted text is the text's.
py::str names_masked(const py::object& query) {
    const std::string text = query.cast<std::string>();
    std::string out;
    out.reserve(text.size());
    char quote = 0;
    bool name = false, escaped = false;
    for (const char c : text) {
        if (quote) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == quote) quote = 0;
            out += c;
            continue;
        }
        if (c == '`') name = !name;
        else if (!name && (c == '\'' || c == '"')) quote = c;
        if (c != '`' && !name) out += c;
        else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) out += '_';
    }
    return py::str(out);
}

// pandas' preparse joins what the user kept apart ("> >" becomes ">>"), so
// the query must be one expression as written, and no bare row of values
// ("a > 1, b > 2") that the query would read as labels: the interpreter's
// syntax error, which the step places in the user's text.
void check_written(const py::object& query) {
    const py::str source = names_masked(query);
    const py::object tree = py::module_::import("ast").attr("parse")(source, "", "eval");
    if (node_kind(tree.attr("body")) == "Tuple") hlv::raise(PyExc_SyntaxError, "invalid syntax");
}

}  // namespace

py::object parse_filter(const py::object& query) {
    // The very text that pandas' query parses: "&" and "|" as "and" and
    // "or", back-ticked names as identifiers.
    py::object visitor = py::module_::import("pandas.core.computation.expr").attr("PandasExprVisitor");
    py::object preparse = py::module_::import("inspect").attr("signature")(visitor).attr("parameters")["preparser"];
    py::object clean = preparse.attr("default")(query);
    py::object body = py::module_::import("ast").attr("parse")(clean).attr("body");
    if (py::len(body) != 1) hlv::raise(PyExc_SyntaxError, "only a single expression is allowed");
    py::object statement = body[py::int_(0)];
    if (node_kind(statement) != "Expr") refuse(node_kind(statement));
    return statement.attr("value");
}

py::list columns_named(const std::unordered_set<std::string>& names, py::handle columns) {
    py::list labels;
    if (names.empty()) return labels;
    const py::object clean = parsing().attr("clean_column_name");
    for (py::handle column : columns)
        if (py::isinstance<py::str>(column) && names.count(clean(column).cast<std::string>())) labels.append(column);
    return labels;
}

py::list filter_columns(py::handle expression, py::handle columns) {
    std::unordered_set<std::string> names;
    for (py::handle node : py::module_::import("ast").attr("walk")(expression))
        if (node_kind(node) == "Name") names.insert(node.attr("id").cast<std::string>());
    return columns_named(names, columns);
}

py::object admit_filter(const py::object& query, py::handle columns) {
    check_tokens(query);
    check_written(query);
    py::object expression = parse_filter(query);
    Checker(columns).check(expression);
    return expression;
}

}  // namespace hlv::tableops
