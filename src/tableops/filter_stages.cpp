#include "tableops/filter_stages.hpp"

#include "tableops/filter_guard.hpp"
#include "tableops/filter_text_tests.hpp"
#include "tableops/step_reading.hpp"

#include <algorithm>

namespace hlv::tableops {

namespace {

using namespace pybind11::literals;

// Well inside what pandas' evaluators take, and short enough that their
// walks over the operands below each operator stay cheap.
constexpr std::size_t stage_depth = 12;

std::string node_kind(py::handle node) { return py::type::of(node).attr("__name__").cast<std::string>(); }

// The nodes that stand for values, which a stage may replace.
bool is_value(const std::string& kind) {
    return kind == "BinOp" || kind == "UnaryOp" || kind == "BoolOp" || kind == "Compare" || kind == "Call";
}

// Measures how deep the evaluators nest a tree and, given a list of stages,
// cuts it: a value node as deep as a stage becomes the name of one, and a
// long `and`/`or`, which pandas folds into one operator a term, is taken a
// stage's length of terms at a time from the left.
class Cutter {
public:
    explicit Cutter(py::list* stages) : stages_(stages), ast_(py::module_::import("ast")) {}

    // The depth of `node` after the cuts; `node` may be replaced by a stage's name.
    std::size_t visit(py::object& node) {
        std::size_t deepest = 0;
        for (py::handle field : node.attr("_fields")) {
            py::object value = node.attr(field);
            if (py::isinstance<py::list>(value)) {
                py::list items = value;
                for (std::size_t i = 0; i < items.size(); ++i) {
                    py::object item = items[i];
                    if (!is_node(item)) continue;
                    deepest = std::max(deepest, visit(item));
                    items[i] = item;
                }
            } else if (is_node(value)) {
                deepest = std::max(deepest, visit(value));
                node.attr(field) = value;
            }
        }
        const std::string kind = node_kind(node);
        if (kind == "BoolOp") deepest += terms(node) - 1;
        if (stages_ && is_value(kind) && deepest + 1 >= stage_depth) {
            node = stage(node);
            return 0;
        }
        return deepest + 1;
    }

private:
    bool is_node(py::handle value) const { return py::isinstance(value, ast_.attr("AST")); }

    // The terms of an `and`/`or` left after its leading ones went into stages.
    std::size_t terms(py::handle node) {
        py::list values = node.attr("values");
        while (stages_ && values.size() > stage_depth) {
            py::list head = values[py::slice(0, stage_depth, 1)];
            py::list rest;
            rest.append(stage(ast_.attr("BoolOp")(node.attr("op"), head)));
            for (std::size_t i = stage_depth; i < values.size(); ++i) rest.append(values[i]);
            values = rest;
        }
        node.attr("values") = values;
        return values.size();
    }

    py::object stage(py::handle node) {
        const py::str name("_hlv_stage_" + std::to_string(stages_->size()));
        stages_->append(py::make_tuple(name, ast_.attr("unparse")(node)));
        return ast_.attr("Name")(name, ast_.attr("Load")());
    }

    py::list* stages_;
    py::module_ ast_;
};

// One Dask partition's rows, by query text and options, so that it pickles
// as those.
class FilterPartition {
public:
    FilterPartition(py::str query, py::dict options, py::list tested, bool staged)
        : query_(std::move(query)), options_(std::move(options)), tested_(std::move(tested)), staged_(staged) {}
    py::object operator()(py::handle part) const { return filter_rows(part, query_, options_, tested_, staged_); }
    py::tuple state() const { return py::make_tuple(query_, options_, tested_, staged_); }

private:
    py::str query_;
    py::dict options_;
    py::list tested_;
    bool staged_;
};

// The rows of `df` for which the query holds, in stages of bounded depth
// where `staged`.
py::object run_query(py::handle df, const py::str& query, const py::dict& options, bool staged) {
    if (!staged) return df.attr("query")(query, **options);
    py::object expression = parse_filter(query);
    py::list stages;
    Cutter(&stages).visit(expression);
    py::dict values;
    py::dict with_values = options.attr("copy")();
    with_values["resolvers"] = py::make_tuple(values);
    for (py::handle p : stages) values[p[py::int_(0)]] = df.attr("eval")(p[py::int_(1)], **with_values);
    return df.attr("query")(py::module_::import("ast").attr("unparse")(expression), **with_values);
}

}  // namespace

bool needs_stages(py::handle expression) {
    py::object tree = py::reinterpret_borrow<py::object>(expression);
    return Cutter(nullptr).visit(tree) >= stage_depth;
}

py::object filter_rows(py::handle df, const py::str& query, const py::dict& options, const py::list& tested,
                       bool staged) {
    return rows_as_in_twin(
        df, [&](const py::object& twin) { return run_query(text_ready(twin, tested), query, options, staged); },
        py::len(tested) > 0);
}

py::object filter_partitions(py::handle df, const py::str& query, const py::dict& options, const py::list& tested,
                             bool staged) {
    return df.attr("map_partitions")(FilterPartition(query, options, tested, staged), "meta"_a = df.attr("_meta"));
}

void add_filter_stages(py::module_& m) {
    py::class_<FilterPartition>(m, "_FilterStages")
        .def("__call__", &FilterPartition::operator())
        .def(py::pickle([](const FilterPartition& p) { return p.state(); },
                        [](const py::tuple& t) { return FilterPartition(t[0], t[1], t[2], t[3].cast<bool>()); }));
}

}  // namespace hlv::tableops
