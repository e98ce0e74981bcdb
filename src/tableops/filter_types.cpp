/*
 * Refuses ordered comparisons between text and numbers by looking at types alone, before any row
 * is evaluated. check_filter_types walks the expression's Compare nodes and asks Operands what
 * each side holds. Operands classifies literals by their Python type and columns by their dtype,
 * or by their Spark type on that engine. Whatever cannot be told is unknown, and an unknown side
 * lets the comparison through to the evaluation.
 */
#include "tableops/filter_types.hpp"

#include "common/pyutil.hpp"
#include "tableops/filter_guard.hpp"
#include "tableops/mistakes.hpp"
#include "tableops/runner.hpp"

#include <optional>
#include <unordered_set>

namespace hlv::tableops {

namespace {

enum class Held { unknown, text, number };

std::string node_kind(py::handle node) { return py::type::of(node).attr("__name__").cast<std::string>(); }

Held spark_held(py::handle df, py::handle label) {
    const py::object type = df[label].attr("spark").attr("data_type");
    const py::module_ types = py::module_::import("pyspark.sql.types");
    if (py::isinstance(type, types.attr("StringType"))) return Held::text;
    if (py::isinstance(type, types.attr("NumericType"))) return Held::number;
    return Held::unknown;
}

// Keeps a borrowed handle to the frame, so an instance must not outlive it; the columns index is
// an owned reference.
class Operands {
public:
    Operands(py::handle df, bool spark) : df_(df), spark_(spark), columns_(df.attr("columns")) {}

    Held held(py::handle node) const {
        const std::string kind = node_kind(node);
        if (kind == "Constant") {
            const py::object value = node.attr("value");
            if (PyUnicode_Check(value.ptr())) return Held::text;
            // Python's bool is a subclass of int, so PyLong_Check would take True for a number;
            // this test has to come first.
            if (PyBool_Check(value.ptr())) return Held::unknown;
            return PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr()) ? Held::number : Held::unknown;
        }
        // The parser has no negative literals: `-5` is a USub over the Constant 5. One sign is
        // looked through, while `--5` or `-(a + b)` stays unknown.
        if (kind == "UnaryOp" && (node_kind(node.attr("op")) == "USub" || node_kind(node.attr("op")) == "UAdd"))
            return node_kind(node.attr("operand")) == "Constant" ? held(node.attr("operand")) : Held::unknown;
        if (kind != "Name") return Held::unknown;
        // get_indexer_for gives one position for each matching column, so a label `x` held by two
        // columns yields size 2 and the operand is unknown.
        const py::list labels = columns_named({node.attr("id").cast<std::string>()}, columns_);
        // A label two columns share is the evaluation's to read.
        if (py::len(labels) != 1 || py::int_(columns_.attr("get_indexer_for")(labels).attr("size")).cast<int>() != 1)
            return Held::unknown;
        if (spark_) return spark_held(df_, labels[0]);
        const DtypeHolds holds = dtype_holds(df_.attr("dtypes")[labels[0]]);
        if (holds == DtypeHolds::unknown) return Held::unknown;
        return holds == DtypeHolds::text ? Held::text : Held::number;
    }

private:
    py::handle df_;
    bool spark_;
    py::object columns_;
};

struct Order {
    const char* kind;
    const char* symbol;
    const char* reflected;
};

// `reflected` is the operator with its sides swapped: `5 < x` asks the same as `x > 5`.
const Order orders[] = {{"Lt", "<", ">"}, {"LtE", "<=", ">="}, {"Gt", ">", "<"}, {"GtE", ">=", "<="}};

const char* type_word(Held h) { return h == Held::text ? "str" : "int"; }

}  // namespace

DtypeHolds dtype_holds(py::handle dtype) {
    const py::module_ types = py::module_::import("pandas.api.types");
    // pandas' texts say "O" for their kind too; NumPy's objects may hold anything.
    const bool numpy = py::isinstance(dtype, py::module_::import("numpy").attr("dtype"));
    // Must precede is_string_dtype, which can accept NumPy's object dtype and would class a column
    // of mixed objects as text.
    if (numpy && py::str(dtype.attr("kind")).equal(py::str("O"))) return DtypeHolds::unknown;
    if (types.attr("is_string_dtype")(dtype).cast<bool>()) return DtypeHolds::text;
    if (types.attr("is_bool_dtype")(dtype).cast<bool>()) return DtypeHolds::unknown;
    if (types.attr("is_integer_dtype")(dtype).cast<bool>()) return DtypeHolds::whole;
    if (types.attr("is_float_dtype")(dtype).cast<bool>()) return DtypeHolds::decimal;
    return DtypeHolds::unknown;
}

void check_filter_types(py::handle expression, py::handle df, py::handle engine, const std::string& written) {
    if (!is_eng(engine, "PANDAS") && !is_eng(engine, "DASK") && !is_eng(engine, "SPARK")) return;
    const Operands operands(df, is_eng(engine, "SPARK"));
    for (py::handle node : py::module_::import("ast").attr("walk")(expression)) {
        if (node_kind(node) != "Compare") continue;
        py::list values;
        values.append(node.attr("left"));
        // A chain is one node: `1 < a < b` has left 1, comparators a and b, and two ops. Laid out
        // as [1, a, b], op number `at` compares values[at] with values[at + 1].
        for (py::handle c : node.attr("comparators")) values.append(c);
        std::size_t at = 0;
        for (py::handle op : node.attr("ops")) {
            py::handle left = values[at], right = values[at + 1];
            ++at;
            const std::string kind = node_kind(op);
            const Order* order = nullptr;
            for (const Order& o : orders)
                if (kind == o.kind) order = &o;
            // Equality, `in` and the other operators are not in `orders`, so they pass whatever
            // their sides hold.
            if (!order) continue;
            const Held a = operands.held(left), b = operands.held(right);
            if (a == Held::unknown || b == Held::unknown || a == b) continue;
            // A value before a column is the column's reflected comparison,
            // as the interpreter evaluates it.
            if (node_kind(left) == "Constant" && node_kind(right) != "Constant")
                refuse_comparison(df, written, order->reflected, type_word(b), type_word(a));
            // Reached with the column first, or with two constants, where the operator and types
            // are named in written order.
            refuse_comparison(df, written, order->symbol, type_word(a), type_word(b));
        }
    }
}

}  // namespace hlv::tableops
