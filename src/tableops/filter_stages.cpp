#include "tableops/filter_stages.hpp"

#include "common/pyutil.hpp"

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

// One Dask partition's rows, by the filter's texts and labels, so that it
// pickles as those.
class FilterPartition {
public:
    explicit FilterPartition(FilterQuery filter) : filter_(std::move(filter)) {}
    py::object operator()(py::handle part) const { return filter_rows(part, filter_); }
    py::tuple state() const {
        return py::make_tuple(filter_.query, filter_.options, filter_.read, filter_.tested, filter_.staged);
    }
    static FilterPartition from_state(const py::tuple& t) {
        return FilterPartition({t[0], t[1], t[2], t[3], t[4].cast<bool>()});
    }

private:
    FilterQuery filter_;
};

// What the frame's `finish` ("query": the rows of `df` for which the query
// holds; "eval": its values) gives for the query, in stages of bounded depth
// where the filter says so.
py::object run_query(py::handle df, const FilterQuery& f, const char* finish) {
    py::dict options = f.options.attr("copy")();
    // As the frame's query evaluates it: nothing is assigned.
    if (std::string(finish) == "eval") options["target"] = py::none();
    if (!f.staged) return df.attr(finish)(f.query, **options);
    py::object expression = parse_filter(f.query);
    py::list stages;
    Cutter(&stages).visit(expression);
    py::dict values;
    options["resolvers"] = py::make_tuple(values);
    for (py::handle p : stages) values[p[py::int_(0)]] = df.attr("eval")(p[py::int_(1)], **options);
    return df.attr(finish)(py::module_::import("ast").attr("unparse")(expression), **options);
}

// Whether the values of a query over `frame` are truth values on its rows,
// by which the query picks those rows where they hold.
bool picks_rows(const py::object& holds, const py::object& frame) {
    if (!instance_of(holds, "pandas", "Series")) return false;
    if (!py::str(holds.attr("dtype")).equal(py::str("bool"))) return false;
    const py::object index = holds.attr("index");
    return index.is(frame.attr("index")) || index.attr("equals")(frame.attr("index")).cast<bool>();
}

}  // namespace

bool needs_stages(py::handle expression) {
    py::object tree = py::reinterpret_borrow<py::object>(expression);
    return Cutter(nullptr).visit(tree) >= stage_depth;
}

py::object filter_rows(py::handle df, const FilterQuery& f) {
    const py::object twin = text_ready(step_frame(df, f.read), f.tested);
    const py::object holds = run_query(twin, f, "eval");
    if (picks_rows(holds, twin))
        return df.attr("take")(import_attr("numpy", "flatnonzero")(holds.attr("to_numpy")()));
    // Values of any other kind pick rows, or fail, as the query reads them.
    return rows_as_in_twin(
        df, f.read, [&](const py::object& t) { return run_query(text_ready(t, f.tested), f, "query"); }, true);
}

py::object filter_partitions(py::handle df, const FilterQuery& filter) {
    return df.attr("map_partitions")(FilterPartition(filter), "meta"_a = df.attr("_meta"));
}

void add_filter_stages(py::module_& m) {
    py::class_<FilterPartition>(m, "_FilterStages")
        .def("__call__", &FilterPartition::operator())
        .def(py::pickle([](const FilterPartition& p) { return p.state(); },
                        &FilterPartition::from_state));
}

}  // namespace hlv::tableops
