#include "tableops/formula_probe.hpp"

#include "common/pyutil.hpp"
#include "tableops/filter_types.hpp"
#include "tableops/formula_operators.hpp"
#include "tableops/formula_translate.hpp"
#include "tableops/mistakes.hpp"

#include <optional>
#include <string_view>

namespace hlv::tableops {

namespace {

std::string node_kind(py::handle node) { return py::type::of(node).attr("__name__").cast<std::string>(); }

// The operators whose failure on a text does not depend on the text.
bool arithmetic(const std::string& method) {
    for (const char* m : {"add", "sub", "mul", "truediv", "floordiv", "mod", "pow", "neg"})
        if (method == m) return true;
    return false;
}

class Probe {
public:
    Probe(py::handle meta, bool by_columns) : meta_(meta), by_columns_(by_columns) {}

    // One value of the operand's kind, as the evaluation would meet it;
    // nothing where its kind is not known from the meta.
    std::optional<py::object> sample(py::handle node, bool& text) const {
        const std::string kind = node_kind(node);
        if (kind == "Constant") return py::reinterpret_borrow<py::object>(node.attr("value"));
        if (kind != "Subscript" || node_kind(node.attr("slice")) != "Constant") return std::nullopt;
        const py::object label = node.attr("slice").attr("value");
        const py::object columns = meta_.attr("columns");
        if (!columns.attr("is_unique").cast<bool>() || !columns.contains(label)) return std::nullopt;
        const py::object dtype = meta_.attr("dtypes")[label];
        const DtypeHolds holds = dtype_holds(dtype);
        if (holds == DtypeHolds::unknown) return std::nullopt;
        text = text || holds == DtypeHolds::text;
        const py::object value = holds == DtypeHolds::text    ? py::object(py::str("a"))
                                 : holds == DtypeHolds::whole ? py::object(py::int_(1))
                                                              : py::object(py::float_(1.5));
        if (!by_columns_) return value;
        py::list one;
        one.append(value);
        const py::object as = holds == DtypeHolds::text ? py::object(py::str("object")) : dtype;
        return hlv::import_attr("pandas", "Series")(one, py::arg("dtype") = as);
    }

    void check(py::handle node) const {
        if (node_kind(node) != "Call") return;
        const py::object func = node.attr("func");
        if (node_kind(func) != "Attribute" || node_kind(func.attr("value")) != "Name" ||
            func.attr("value").attr("id").cast<std::string>() != operators_name)
            return;
        const std::string method = func.attr("attr").cast<std::string>();
        if (!arithmetic(method)) return;
        py::list args;
        bool text = false;
        for (py::handle arg : node.attr("args")) {
            std::optional<py::object> value = sample(arg, text);
            if (!value) return;
            args.append(*value);
        }
        if (!text) return;
        try {
            operators_object().attr(method.c_str())(*args);
        } catch (py::error_already_set& e) {
            // Only a failure of the kinds; a limit the sample meets is the data's.
            if (e.matches(PyExc_TypeError)) throw;
        }
    }

    // What an operand holds as far as the meta tells: "str" for texts, "int"
    // for numbers (the words a comparison's refusal takes), else nothing.
    std::optional<std::string> held(py::handle node) const {
        const std::string kind = node_kind(node);
        if (kind == "Constant") {
            const py::handle value = node.attr("value");
            if (PyUnicode_Check(value.ptr())) return "str";
            if (!PyBool_Check(value.ptr()) && (PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr()))) return "int";
            return std::nullopt;
        }
        if (kind != "Subscript" || node_kind(node.attr("slice")) != "Constant") return std::nullopt;
        const py::object label = node.attr("slice").attr("value");
        const py::object columns = meta_.attr("columns");
        if (!columns.attr("is_unique").cast<bool>() || !columns.contains(label)) return std::nullopt;
        const DtypeHolds holds = dtype_holds(meta_.attr("dtypes")[label]);
        if (holds == DtypeHolds::unknown) return std::nullopt;
        return holds == DtypeHolds::text ? "str" : "int";
    }

    // The ordering of a text and a number that every row would meet: a
    // guard's branches are evaluated only for the rows that take them, so
    // only its first argument is looked into.
    void check_orderings(py::handle node, py::handle df, const std::string& text) const {
        if (node_kind(node) == "Call") {
            const py::object func = node.attr("func");
            const std::string method = node_kind(func) == "Attribute" ? func.attr("attr").cast<std::string>() : "";
            const py::list args = node.attr("args");
            if (method.rfind("hlv_if", 0) == 0 || method.rfind("hlv_replace_empty_num", 0) == 0) {
                // A column form's function takes the engine and the row count first.
                const std::size_t first = ends_with(method, "_fast") ? 2 : 0;
                if (py::len(args) > first) check_orderings(args[first], df, text);
                return;
            }
            const char* symbol = ordering(method);
            if (symbol && py::len(args) == 2 && node_kind(func.attr("value")) == "Name" &&
                func.attr("value").attr("id").cast<std::string>() == operators_name) {
                const auto left = held(args[0]), right = held(args[1]);
                if (left && right && *left != *right) refuse_comparison(df, text, symbol, *left, *right);
            }
        }
        for (py::handle child : py::module_::import("ast").attr("iter_child_nodes")(node))
            check_orderings(child, df, text);
    }

private:
    static bool ends_with(const std::string& s, std::string_view end) {
        return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
    }

    static const char* ordering(const std::string& method) {
        for (const auto& [name, symbol] : {std::pair{"lt", "<"}, {"le", "<="}, {"gt", ">"}, {"ge", ">="}})
            if (method == name) return symbol;
        return nullptr;
    }

    py::handle meta_;
    bool by_columns_;
};

}  // namespace

void probe_text_arithmetic(const PreparedFormula& p, const std::string& text, py::handle meta, py::handle df) {
    Probe(meta, p.use_fast).check_orderings(p.formula.tree, df, text);
    if (calls_one_of(text, {"IF", "IFNA", "REPLACE_EMPTY_NUM"})) return;
    const Probe probe(meta, p.use_fast);
    for (py::handle node : py::module_::import("ast").attr("walk")(p.formula.tree)) probe.check(node);
}

}  // namespace hlv::tableops
