#include "tableops/formula_guard.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "tableops/formula_power.hpp"
#include "tableops/formula_repeat.hpp"
#include "tableops/formula_translate.hpp"

#include <algorithm>
#include <unordered_set>

namespace hlv::tableops {

namespace {

[[noreturn]] void refuse(const std::string& what) {
    hlv::raise(PyExc_RuntimeError,
               "Formula may only use column references, constants, operators and formula functions; found " + what);
}

std::string node_kind(py::handle node) { return py::type::of(node).attr("__name__").cast<std::string>(); }

class Checker {
public:
    Checker(std::vector<py::object>& row_keys, std::size_t& nodes, bool row_count_name)
        : row_keys_(row_keys), nodes_(nodes), row_count_name_(row_count_name) {
        for (const std::string& name : catalogue_names()) {
            const std::string stem = "hlv_" + method_stem(name);
            functions_.insert(stem);
            functions_.insert(stem + "_fast");
        }
    }

    void check(py::handle node) {
        ++nodes_;
        const std::string kind = node_kind(node);
        if (kind == "Expression") return check(node.attr("body"));
        if (kind == "Constant") return;
        if (kind == "BinOp") {
            check(node.attr("left"));
            return check(node.attr("right"));
        }
        if (kind == "UnaryOp") return check(node.attr("operand"));
        if (kind == "BoolOp") return check_all(node.attr("values"));
        if (kind == "Compare") {
            check(node.attr("left"));
            return check_all(node.attr("comparators"));
        }
        if (kind == "Subscript") return check_subscript(node);
        if (kind == "Call") return check_call(node);
        if (kind == "Name") refuse("the name " + node.attr("id").cast<std::string>());
        refuse(kind);
    }

private:
    void check_all(py::iterable nodes) {
        for (py::handle n : nodes) check(n);
    }

    void check_subscript(py::handle node) {
        py::handle value = node.attr("value");
        py::object key = node.attr("slice");
        if (node_kind(value) != "Name") refuse("a subscript of " + node_kind(value));
        const std::string name = value.attr("id").cast<std::string>();
        if (name != "df" && name != "_hlv_row") refuse("a subscript of " + name);
        if (node_kind(key) != "Constant" || !py::isinstance<py::str>(key.attr("value")))
            refuse("a column key that is not a text");
        remember(key.attr("value"));
    }

    void check_call(py::handle node) {
        py::handle func = node.attr("func");
        if (node_kind(func) != "Attribute" || node_kind(func.attr("value")) != "Name" ||
            func.attr("value").attr("id").cast<std::string>() != "TableopsC2")
            refuse("a call that is not a formula function");
        const std::string attr = func.attr("attr").cast<std::string>();
        if (!functions_.count(attr)) refuse("the call TableopsC2." + attr);
        if (py::len(node.attr("keywords"))) refuse("keyword arguments");
        std::size_t position = 0;
        for (py::handle arg : node.attr("args")) {
            if (node_kind(arg) == "Starred") refuse("Starred");
            if (!(position++ == 1 && is_row_count(arg, attr))) check(arg);
        }
    }

    // The row count of a column-wise call, when the translation left it to the evaluation.
    bool is_row_count(py::handle arg, const std::string& function) const {
        return row_count_name_ && function.size() > 5 && function.compare(function.size() - 5, 5, "_fast") == 0 &&
               node_kind(arg) == "Name" && arg.attr("id").cast<std::string>() == row_count_name_text;
    }

    void remember(py::object key) {
        for (const py::object& k : row_keys_)
            if (k.equal(key)) return;
        row_keys_.push_back(std::move(key));
    }

    std::vector<py::object>& row_keys_;
    std::size_t& nodes_;
    bool row_count_name_;
    std::unordered_set<std::string> functions_;
};

// The bounded operator that stands in for a binary operator, if any.
const char* bounded_operator(py::handle op) {
    const std::string kind = node_kind(op);
    if (kind == "Pow") return power_name;
    if (kind == "Mult") return product_name;
    return nullptr;
}

// `a ** b` and `a * b` become calls of the bounded power and product, over
// the admitted forms.
py::object bound_operators(py::handle node) {
    const std::string kind = node_kind(node);
    py::object n = py::reinterpret_borrow<py::object>(node);
    auto each = [](py::handle list) {
        py::list out;
        for (py::handle item : list) out.append(bound_operators(item));
        return out;
    };
    if (kind == "Expression" || kind == "UnaryOp") {
        const char* field = kind == "Expression" ? "body" : "operand";
        n.attr(field) = bound_operators(n.attr(field));
    } else if (kind == "BoolOp" || kind == "Call") {
        n.attr(kind == "BoolOp" ? "values" : "args") = each(n.attr(kind == "BoolOp" ? "values" : "args"));
    } else if (kind == "Compare") {
        n.attr("left") = bound_operators(n.attr("left"));
        n.attr("comparators") = each(n.attr("comparators"));
    } else if (kind == "BinOp") {
        n.attr("left") = bound_operators(n.attr("left"));
        n.attr("right") = bound_operators(n.attr("right"));
        if (const char* name = bounded_operator(n.attr("op"))) {
            py::module_ ast = py::module_::import("ast");
            py::list args;
            args.append(n.attr("left"));
            args.append(n.attr("right"));
            py::object call = ast.attr("Call")(ast.attr("Name")(name, ast.attr("Load")()), args, py::list());
            return ast.attr("fix_missing_locations")(ast.attr("copy_location")(call, n));
        }
    }
    return n;
}

// Characters, not bytes: the length a user sees.
std::size_t utf8_length(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || (c & 0x80); }

// How deep the syntax tree of a text would nest, from its characters alone:
// one level a bracket, and one a operator chained within a bracket's
// argument (`a + b + c` nests two deep, `- - a` too).  Text literals and the
// names of column references do not count.  The parsers and evaluators
// recurse once a level, so this is read before any of them runs.
std::size_t nesting_depth(const std::string& t) {
    std::vector<std::size_t> chained{0};  // per open bracket: operators in its current argument
    std::size_t depth = 0, deepest = 0;
    auto deeper = [&](std::size_t by) {
        depth += by;
        deepest = std::max(deepest, depth);
    };
    static const std::string operator_chars = "+-*/%@&|^~<>=!.";
    static const char* const operator_words[] = {"not", "and", "or", "in", "is", "if", "else"};
    for (std::size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (c == '\'' || c == '"') {
            i = std::min(literal_end(t, i), t.size());
        } else if (t.compare(i, 4, "col[") == 0) {
            const std::size_t close = t.find(']', i);
            i = close == std::string::npos ? t.size() : close + 1;
        } else if (c == '(' || c == '[' || c == '{') {
            chained.push_back(0);
            deeper(1);
            ++i;
        } else if ((c == ')' || c == ']' || c == '}') && chained.size() > 1) {
            depth -= chained.back() + 1;
            chained.pop_back();
            ++i;
        } else if (c == ',') {
            depth -= chained.back();
            chained.back() = 0;
            ++i;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            // A number, its exponent's sign included.
            for (++i; i < t.size() && (is_word_char(t[i]) || t[i] == '.' ||
                                       ((t[i] == '+' || t[i] == '-') && (t[i - 1] == 'e' || t[i - 1] == 'E')));
                 ++i) {
            }
        } else if (is_word_char(c)) {
            const std::size_t start = i;
            while (i < t.size() && is_word_char(t[i])) ++i;
            const std::string word = t.substr(start, i - start);
            for (const char* w : operator_words)
                if (word == w) ++chained.back(), deeper(1);
        } else if (operator_chars.find(c) != std::string::npos) {
            // One operator a run of operator characters ("**", "<=", "=="),
            // and one more for each sign inside it ("*-", "--").
            ++chained.back(), deeper(1);
            for (++i; i < t.size() && operator_chars.find(t[i]) != std::string::npos; ++i)
                if (t[i] == '-' || t[i] == '+' || t[i] == '~') ++chained.back(), deeper(1);
        } else {
            ++i;
        }
    }
    return deepest;
}

long long formula_setting(const char* name) {
    const py::object conf = hlv::import_attr("halvoracore.core_settings", "core_settings_glbl");
    return conf.attr(name).cast<long long>();
}

[[noreturn]] void over_limit(const char* what, const std::string& measure, long long limit, const char* setting) {
    hlv::raise(PyExc_ValueError, std::string(what) + " text " + measure + ", more than the limit of " +
                                     std::to_string(limit) + " (setting " + setting + " of [formulas] in core.conf)");
}

}  // namespace

void check_text(const std::string& text, const char* what) {
    const long long length = static_cast<long long>(utf8_length(text));
    const long long length_limit = formula_setting("formulas__max_text_chars");
    if (length > length_limit)
        over_limit(what, "is " + std::to_string(length) + " characters long", length_limit, "max_text_chars");
    const long long depth = static_cast<long long>(nesting_depth(text));
    const long long depth_limit = formula_setting("formulas__max_nesting");
    if (depth > depth_limit)
        over_limit(what, "nests " + std::to_string(depth) + " levels deep (brackets and chained operators)", depth_limit,
                   "max_nesting");
}

namespace {

py::list one_list(py::object item) {
    py::list l;
    l.append(std::move(item));
    return l;
}

}  // namespace

GuardedFormula guard_and_compile(const std::string& eval_statement, bool row_count_name) {
    GuardedFormula out;
    py::module_ ast = py::module_::import("ast");
    out.tree = ast.attr("parse")(eval_statement, "<formula>", "eval");
    Checker(out.row_keys, out.nodes, row_count_name).check(out.tree);
    out.tree = bound_operators(out.tree);
    out.code = py::module_::import("builtins").attr("compile")(out.tree, "<formula>", "eval");
    return out;
}

py::dict formula_globals() {
    py::dict globals;
    globals["__builtins__"] = py::dict();
    globals[power_name] = power_function();
    globals[product_name] = product_function();
    return globals;
}

py::object make_row_function(const GuardedFormula& formula) {
    py::module_ ast = py::module_::import("ast");
    py::object body = formula.tree.attr("body");
    py::object arguments = ast.attr("arguments")(py::arg("posonlyargs") = py::list(),
                                                 py::arg("args") = one_list(ast.attr("arg")("_hlv_row")),
                                                 py::arg("kwonlyargs") = py::list(), py::arg("kw_defaults") = py::list(),
                                                 py::arg("defaults") = py::list());
    py::object lambda = ast.attr("Lambda")(arguments, body);
    py::object tree = ast.attr("fix_missing_locations")(ast.attr("Expression")(ast.attr("copy_location")(lambda, body)));
    py::object code = py::module_::import("builtins").attr("compile")(tree, "<formula>", "eval");
    py::dict globals = formula_globals();
    globals["TableopsC2"] = formula_namespace();
    return evaluate(code, globals, globals);
}

py::object evaluate(py::handle code, py::handle globals, py::handle locals) {
    PyObject* result = PyEval_EvalCode(code.ptr(), globals.ptr(), locals.ptr());
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

}  // namespace hlv::tableops
