/*
 * Takes the Python text of a translated formula from syntax tree to runnable code.
 * guard_and_compile parses the text and has Checker walk the tree, which refuses anything outside
 * a short list of node kinds and gathers column keys, a node count and the nesting depth. Router
 * then rewrites the operators, and a few row functions, into the forms that are compiled. The
 * order matters, since Router makes names and node kinds that Checker would refuse.
 * make_row_function wraps the routed tree as a function of one row, while check_text separately
 * holds a text to the configured limits.
 */
#include "tableops/formula_guard.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "tableops/formula_chain.hpp"
#include "tableops/formula_operators.hpp"
#include "tableops/formula_translate.hpp"
#include "tableops/mistakes.hpp"
#include "tableops/text_depth.hpp"

#include <algorithm>
#include <unordered_set>

namespace hlv::tableops {

namespace {

// What a formula may not contain ends here as a RuntimeError; a broken size limit is a ValueError,
// from over_limit.
[[noreturn]] void refuse(const std::string& what) {
    hlv::raise(PyExc_RuntimeError,
               "Formula may only use column references, constants, operators and formula functions; found " + what);
}

std::string node_kind(py::handle node) { return py::type::of(node).attr("__name__").cast<std::string>(); }

// Walks the parsed tree once and throws at the first node it does not admit. A walk that returns
// has filled the caller's key list and node count.
class Checker {
public:
    // The key list and the node count are the caller's own, held by reference, so they must
    // outlive the checker.
    Checker(std::vector<py::object>& row_keys, std::size_t& nodes, bool row_count_name)
        : row_keys_(row_keys), nodes_(nodes), row_count_name_(row_count_name) {
        // Each catalogue name admits two methods, the row form and the column form with "_fast" on
        // its end.
        for (const std::string& name : catalogue_names()) {
            const std::string stem = "hlv_" + method_stem(name);
            functions_.insert(stem);
            functions_.insert(stem + "_fast");
        }
    }

    void check(py::handle node) {
        // Counts the nodes that pass through here, not every node of the tree: a subscript's frame
        // and key, a call's function and the row count name are left out. _hlv_row["a"] + 1 counts
        // 4: Expression, BinOp, Subscript and Constant.
        ++nodes_;
        Level level(*this);
        const std::string kind = node_kind(node);
        if (kind == "Expression") {
            // "a, b" is a row of values, not one: a slip of the formula's syntax.
            if (node_kind(node.attr("body")) == "Tuple") hlv::raise(PyExc_SyntaxError, "invalid syntax");
            return check(node.attr("body"));
        }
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
        // A name standing alone is refused, df and TableopsC2 included. Those are admitted only
        // where check_subscript and check_call read them directly, without coming back here.
        if (kind == "Name") refuse("the name " + node.attr("id").cast<std::string>());
        // Node kinds not named above end here, such as a lambda, a comprehension, a bare attribute
        // or a conditional expression. A new kind needs its own line above, which must also check
        // its children.
        refuse(kind);
    }

    // The deepest level the check met.
    std::size_t deepest() const { return deepest_; }

private:
    void check_all(py::iterable nodes) {
        for (py::handle n : nodes) check(n);
    }

    // Admits a column reference only as df["key"] or _hlv_row["key"] with a literal text key, so
    // the columns a formula reads are known from the tree alone.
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

    // A call must be TableopsC2.<method> with a catalogue method and positional arguments. For a
    // method of something else, as in df["a"].sum(), the refusal names the method, here sum.
    void check_call(py::handle node) {
        py::handle func = node.attr("func");
        if (node_kind(func) == "Name") refuse_call(func.attr("id"));
        if (node_kind(func) != "Attribute") refuse("a call that is not a formula function");
        if (node_kind(func.attr("value")) != "Name" || func.attr("value").attr("id").cast<std::string>() != "TableopsC2")
            refuse_call(func.attr("attr"));
        const std::string attr = func.attr("attr").cast<std::string>();
        if (!functions_.count(attr)) refuse("the call TableopsC2." + attr);
        if (py::len(node.attr("keywords"))) refuse("keyword arguments");
        check_count(attr, static_cast<long>(py::len(node.attr("args"))));
        // Only the second argument may be the row count name. The engine before it and the data
        // after it go through check like any other node.
        std::size_t position = 0;
        for (py::handle arg : node.attr("args")) {
            if (node_kind(arg) == "Starred") refuse("Starred");
            if (!(position++ == 1 && is_row_count(arg, attr))) check(arg);
        }
    }

    // A wrong count is the formula's slip whatever the rows: refused from the
    // parse, so that a lazy engine does not meet it only once it computes,
    // nor a guard's row form only on a row that takes that branch.
    static void check_count(const std::string& method, long args) {
        static const std::string fast = "_fast";
        const bool column_wise = method.size() > fast.size() + 4 &&
                                 method.compare(method.size() - fast.size(), fast.size(), fast) == 0;
        // The engine and the row count come first in a column-wise call.
        if (column_wise && args < 2) return;
        // Relies on the method starting with "hlv_", which holds because it was found in
        // functions_. For "hlv_round_fast" with 4 arguments, the stem is the 5 characters from
        // position 4, "round", and the count checked is 2.
        const std::string stem = method.substr(4, method.size() - 4 - (column_wise ? fast.size() : 0));
        check_argument_count(stem, column_wise ? args - 2 : args);
    }

    // A spreadsheet user writes round( or Round( for ROUND(: the line names
    // the call and the formula function it may mean.
    [[noreturn]] void refuse_call(py::handle name) const {
        // An upper-case match wins, so round suggests ROUND. Otherwise difflib gives at most one
        // close name, and with none the refusal names just the call.
        const py::str written(name);
        std::string line = "the call " + written.cast<std::string>();
        const std::string upper = written.attr("upper")().cast<std::string>();
        py::list names;
        for (const std::string& n : catalogue_names()) names.append(py::str(n));
        names.attr("sort")();
        py::list near;
        if (names.contains(py::str(upper))) near.append(py::str(upper));
        else near = hlv::import_attr("difflib", "get_close_matches")(py::str(upper), names, py::arg("n") = 1);
        if (py::len(near)) line += "; did you mean " + py::str(near[0]).cast<std::string>() + "?";
        refuse(line);
    }

    // How deep the tree nests, counted as the check descends.
    struct Level {
        // The destructor takes the level back on each way out of check, so siblings do not add up.
        // For a + b + c the levels are Expression 1, outer BinOp 2, inner BinOp 3 and its operands
        // 4, so deepest_ is 4.
        explicit Level(Checker& c) : c_(c) { c_.deepest_ = std::max(c_.deepest_, ++c_.depth_); }
        ~Level() { --c_.depth_; }
        Checker& c_;
    };

    // The row count of a column-wise call, when the translation left it to the evaluation.
    bool is_row_count(py::handle arg, const std::string& function) const {
        return row_count_name_ && function.size() > 5 && function.compare(function.size() - 5, 5, "_fast") == 0 &&
               node_kind(arg) == "Name" && arg.attr("id").cast<std::string>() == row_count_name_text;
    }

    // Keeps each key once, in the order first met: a + b + a gives a, b.
    void remember(py::object key) {
        for (const py::object& k : row_keys_)
            if (k.equal(key)) return;
        row_keys_.push_back(std::move(key));
    }

    std::vector<py::object>& row_keys_;
    std::size_t& nodes_;
    // When false, the row count name is refused like any other bare name.
    bool row_count_name_;
    std::unordered_set<std::string> functions_;
    std::size_t depth_ = 0, deepest_ = 0;
};

// Deeper than this, the compiler, which recurses once a level with a limit
// of about a thousand less the caller's own stack, might not take the tree:
// its chains are then folded.
constexpr std::size_t fold_depth = 200;

py::object load_name(py::module_& ast, const char* id) { return ast.attr("Name")(id, ast.attr("Load")()); }

// Python's compile rejects nodes without a source position. The made node takes that of the node
// it replaces, and its children without one inherit it.
py::object located(py::module_& ast, py::object made, py::handle like) {
    return ast.attr("fix_missing_locations")(ast.attr("copy_location")(made, like));
}

// `_hlv_ops.<method>(args...)`.
py::object operator_call(py::module_& ast, const char* method, py::list args, py::handle like) {
    py::object func = ast.attr("Attribute")(load_name(ast, operators_name), method, ast.attr("Load")());
    return located(ast, ast.attr("Call")(func, args, py::list()), like);
}

py::list pair(py::object a, py::object b) {
    py::list l;
    l.append(std::move(a));
    l.append(std::move(b));
    return l;
}

// Does not look at what the method is called on, since Checker has admitted calls on TableopsC2
// only. The name must match in full, so "hlv_if" does not match the column form "hlv_if_fast".
bool is_formula_call(py::handle node, const char* method, std::size_t args) {
    if (node_kind(node) != "Call") return false;
    py::handle func = node.attr("func");
    return node_kind(func) == "Attribute" && func.attr("attr").cast<std::string>() == method &&
           py::len(node.attr("args")) == args;
}

// Rewrites the tree from the leaves up, changing nodes in place. The node to use is the one route
// returns, which may be a new one, so a caller has to store it where the old one stood.
class Router {
public:
    explicit Router(bool fold) : fold_(fold), ast_(py::module_::import("ast")) {}

    // Every operator as a call of the formula operators, so that every road
    // reads it alike; with `fold`, chains of binary operators one call each.
    // The row form's IF, IFNA and REPLACE_EMPTY_NUM evaluate only the argument they give.
    py::object route(py::handle node) {
        const std::string kind = node_kind(node);
        py::object n = py::reinterpret_borrow<py::object>(node);
        if (kind == "Expression") n.attr("body") = route(n.attr("body"));
        else if (kind == "BoolOp") n.attr("values") = each(n.attr("values"));
        else if (kind == "UnaryOp") return unary(n);
        else if (kind == "Compare") return compare(n);
        else if (kind == "BinOp") return binary(n);
        else if (kind == "Call") return call(n);
        // Constants, column references and the row count name come back as they are.
        return n;
    }

private:
    py::list each(py::handle list) {
        py::list out;
        for (py::handle item : list) out.append(route(item));
        return out;
    }

    py::object unary(py::object n) {
        n.attr("operand") = route(n.attr("operand"));
        const char* method = operator_method(node_kind(n.attr("op")));
        // An operator without a method of its own stays Python's, over the operand already routed.
        if (!method) return n;
        py::list args;
        args.append(n.attr("operand"));
        return operator_call(ast_, method, args, n);
    }

    py::object binary(py::object n) {
        // Folding has to come before the operands are routed, because routing turns the inner
        // BinOps of the chain into calls. An empty result means no fold, and the node is then
        // handled as a single pair.
        if (fold_)
            if (py::object folded = fold_chain(n, [this](py::handle x) { return route(x); })) return folded;
        n.attr("left") = route(n.attr("left"));
        n.attr("right") = route(n.attr("right"));
        const char* method = operator_method(node_kind(n.attr("op")));
        return method ? operator_call(ast_, method, pair(n.attr("left"), n.attr("right")), n) : n;
    }

    // `a < b < c` is `(a < b) & (b < c)`, which holds for columns too.
    py::object compare(py::object n) {
        n.attr("left") = route(n.attr("left"));
        n.attr("comparators") = each(n.attr("comparators"));
        std::vector<const char*> methods;
        for (py::handle op : n.attr("ops")) methods.push_back(operator_method(node_kind(op)));
        // One operator without a method leaves the whole comparison to Python, chained or not.
        if (std::find(methods.begin(), methods.end(), nullptr) != methods.end()) return n;
        py::object left = n.attr("left"), joined;
        py::list comparators = n.attr("comparators");
        for (std::size_t i = 0; i < methods.size(); ++i) {
            py::object test = operator_call(ast_, methods[i], pair(left, comparators[i]), n);
            joined = joined ? operator_call(ast_, "bitand", pair(joined, test), n) : test;
            // The right side of this test is the left side of the next. For a < b < c the tests
            // are a < b and b < c, joined by one bitand call. The node of b stands in both, so b
            // is evaluated twice, and the second test runs even where the first is false.
            left = comparators[i];
        }
        return joined;
    }

    py::object call(py::object n) {
        // Arguments are routed first, so a nested IF or IFNA is already rewritten when the outer
        // one is built.
        n.attr("args") = each(n.attr("args"));
        py::list args = n.attr("args");
        py::object load = ast_.attr("Load")();
        if (is_formula_call(n, "hlv_if", 3)) {
            // IF's own truth of its condition picks the branch.
            py::list test_args;
            // Becomes args[1] if hlv_if(args[0], True, False) else args[2]. IF(c, x / y, 2) with a
            // false c thus gives 2 and leaves x / y unevaluated.
            test_args.append(args[0]);
            test_args.append(ast_.attr("Constant")(true));
            test_args.append(ast_.attr("Constant")(false));
            py::object test = ast_.attr("Call")(n.attr("func"), test_args, py::list());
            return located(ast_, ast_.attr("IfExp")(test, args[1], args[2]), n);
        }
        if (is_formula_call(n, "hlv_ifna", 2) || is_formula_call(n, "hlv_replace_empty_num", 2)) {
            // F(v, marker) is the marker exactly where F would give its
            // fallback; the operators object, which no value is, marks it.
            const std::string held = "_hlv_value" + std::to_string(held_++);
            py::object func = n.attr("func");
            py::object marked = ast_.attr("Call")(func, pair(args[0], load_name(ast_, operators_name)), py::list());
            // The value is computed once, in the test, and read back by name: fallback if
            // (_hlv_value0 := F(v, _hlv_ops)) is _hlv_ops else _hlv_value0, with the operators
            // object as marker.
            py::object named = ast_.attr("NamedExpr")(ast_.attr("Name")(held, ast_.attr("Store")()), marked);
            py::list is;
            is.append(ast_.attr("Is")());
            py::list marker;
            marker.append(load_name(ast_, operators_name));
            py::object test = ast_.attr("Compare")(named, is, marker);
            return located(ast_, ast_.attr("IfExp")(test, args[1], ast_.attr("Name")(held, load)), n);
        }
        return n;
    }

    bool fold_;
    py::module_ ast_;
    // Numbers the held values so that nested calls do not overwrite each other: in IFNA(IFNA(a,
    // b), c) the inner one holds _hlv_value0 and the outer one _hlv_value1.
    std::size_t held_ = 0;
};

// Characters, not bytes: the length a user sees.
std::size_t utf8_length(const std::string& text) {
    // UTF-8 continuation bytes have the top bits 10 and are skipped. "é" is C3 A9: C3 counts, A9
    // does not, which gives 1.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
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

// Throws at the first limit exceeded, in the order length, nesting, chaining; a text exactly at a
// limit passes. guard_and_compile does not call this, so the limits hold for a text only if its
// caller checks it here.
void check_text(const std::string& text, const char* what) {
    const long long length = static_cast<long long>(utf8_length(text));
    const long long length_limit = formula_setting("formulas__max_text_chars");
    if (length > length_limit)
        over_limit(what, "is " + std::to_string(length) + " characters long", length_limit, "max_text_chars");
    // Here `what` is more than the label of the message: exactly "Filter" changes how the depth is
    // read.
    const TextDepth depth = text_depth(text, std::string(what) == "Filter");
    const long long levels = static_cast<long long>(depth.levels);
    const long long level_limit = formula_setting("formulas__max_nesting");
    if (levels > level_limit)
        over_limit(what, "nests " + std::to_string(levels) + " levels deep (brackets, calls and unary operators)",
                   level_limit, "max_nesting");
    const long long chained = static_cast<long long>(depth.chained);
    const long long chain_limit = formula_setting("formulas__max_chain");
    if (chained > chain_limit)
        over_limit(what, "chains " + std::to_string(chained) + " operators deep", chain_limit, "max_chain");
}

namespace {

py::list one_list(py::object item) {
    py::list l;
    l.append(std::move(item));
    return l;
}

}  // namespace

// A syntax error comes out as Python's own from the parse. The tree returned is the routed one,
// which make_row_function needs, while the keys and the node count describe the tree as parsed.
GuardedFormula guard_and_compile(const std::string& eval_statement, bool row_count_name) {
    GuardedFormula out;
    py::module_ ast = py::module_::import("ast");
    out.tree = ast.attr("parse")(eval_statement, "<formula>", "eval");
    Checker checker(out.row_keys, out.nodes, row_count_name);
    checker.check(out.tree);
    // A chain of k binary operators over plain operands is k + 2 levels deep, so 198 operators
    // reach 200 and stay nested, while 199 reach 201 and are folded.
    out.tree = Router(checker.deepest() > fold_depth).route(out.tree);
    out.code = py::module_::import("builtins").attr("compile")(out.tree, "<formula>", "eval");
    return out;
}

py::dict formula_globals() {
    // The importer alone: the libraries a formula calls import lazily from
    // the caller's frame (a zoned time stamp's text does), and the guard
    // admits no name a formula could reach it by.
    py::dict builtins;
    builtins["__import__"] = hlv::import_attr("builtins", "__import__");
    py::dict globals;
    // Without this entry Python would supply its full builtins to the evaluation.
    globals["__builtins__"] = builtins;
    // Router writes these names into the tree, so each evaluation of a routed formula needs them.
    // TableopsC2 and the frame are not set here; the caller provides them.
    globals[operators_name] = operators_object();
    globals[chain_name] = chain_function();
    return globals;
}

// Compiles the body once, as lambda _hlv_row: body, and returns that function to be called for
// each row. The held values of IFNA are then locals of the lambda.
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
    // Has to be a global: the lambda looks its free names up in its globals when it runs, not in
    // the locals it was made under. formula_globals gives a new dict each time, so the addition
    // stays with this function.
    globals["TableopsC2"] = formula_namespace();
    return evaluate(code, globals, globals);
}

// Runs compiled code with the GIL held by the caller. A null result means that a Python error is
// set, which is thrown on; otherwise the new reference passes to the returned object.
py::object evaluate(py::handle code, py::handle globals, py::handle locals) {
    PyObject* result = PyEval_EvalCode(code.ptr(), globals.ptr(), locals.ptr());
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

}  // namespace hlv::tableops
