#include "tableops/partition_ops.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "tableops/formula_frames.hpp"

#include <algorithm>

namespace hlv::tableops {

namespace {

using namespace pybind11::literals;

py::module_ numpy() { return py::module_::import("numpy"); }
py::module_ pandas() { return py::module_::import("pandas"); }

// The valid points of a whole Dask column, given its partitions as pairs of
// a row's value and its position in the column: on their labels where the
// column's labels are unique, else on their positions; and which.
class PolynomialPoints {
public:
    py::object operator()(py::args parts) const {
        py::list indexes, valid;
        for (py::handle part : parts) indexes.append(part.attr("index"));
        py::list rest;
        for (std::size_t i = 1; i < indexes.size(); ++i) rest.append(indexes[i]);
        const bool unique = indexes.empty() || indexes[0].attr("append")(rest).attr("is_unique").cast<bool>();
        for (py::handle part : parts) {
            py::object values = part["value"];
            const py::object kept = values.attr("notna")().attr("to_numpy")();
            py::object points = values[kept];
            if (!unique) points = points.attr("set_axis")(part["position"].attr("to_numpy")()[kept]);
            valid.append(points);
        }
        const py::object all = valid.empty() ? py::object(pandas().attr("Series")("dtype"_a = "float64"))
                                             : py::object(pandas().attr("concat")(valid));
        return py::make_tuple(all, !unique);
    }
};

// One partition's values with its missing ones interpolated from every valid
// point of the column (`points`, the valid values on their x: labels, or
// positions as PolynomialPoints gives them).  The interpolation at a missing
// x depends on the valid points alone, so pandas' own interpolation of the
// valid points and this partition's missing x, in the order of x, gives
// what it gives on the whole column.  A partition is the column's own
// (`points` given here), or pairs of value and position with the points in
// `plan`.
class PolynomialFill {
public:
    PolynomialFill(py::object points, py::object name) : points_(std::move(points)), name_(std::move(name)) {}

    py::object operator()(py::handle part, py::object plan) const {
        py::object column = py::reinterpret_borrow<py::object>(part), points = points_, at = part.attr("index");
        if (!plan.is_none()) {
            column = part["value"].attr("rename")(name_);
            points = plan[py::int_(0)];
            if (plan[py::int_(1)].cast<bool>()) at = part["position"].attr("to_numpy")();
        }
        py::module_ np = numpy();
        py::object missing = column.attr("isna")().attr("to_numpy")();
        if (!np.attr("any")(missing).cast<bool>()) return column;
        py::object gaps = column.attr("set_axis")(at)[missing];
        py::object both = pandas().attr("concat")(py::make_tuple(points, gaps));
        py::object order = np.attr("argsort")(both.attr("index").attr("to_numpy")(), "kind"_a = "stable");
        py::object sorted = both.attr("iloc")[order];
        py::object filled = sorted.attr("interpolate")("method"_a = "polynomial", "order"_a = 3).attr("to_numpy")();
        py::object in_concat_order = np.attr("empty_like")(filled);
        in_concat_order[order] = filled;
        py::object values = column.attr("to_numpy")("copy"_a = true);
        values[missing] = in_concat_order[py::slice(py::int_(py::len(points)), py::none(), py::none())];
        return pandas().attr("Series")(values, "index"_a = column.attr("index"), "name"_a = column.attr("name"),
                                       "dtype"_a = column.attr("dtype"));
    }

    py::tuple state() const { return py::make_tuple(points_, name_); }

private:
    py::object points_;
    py::object name_;
};

// The period label of every date: the label of the bin of `labels` (one per
// period, in order) that holds it, bins closed on the left and labelled by
// their start, or closed on the right and labelled by their end.  pandas
// closes a week, month, quarter or year on the right at the end of its last
// day, not at its first instant: such a bin ends a day less a nanosecond
// after its label.
class PeriodLabels {
public:
    PeriodLabels(py::object labels, bool right) : labels_(std::move(labels)), right_(right) {
        edges_ = labels_;
        if (right_) {
            py::object day = numpy().attr("timedelta64")(86'400'000'000'000LL - 1, "ns");
            edges_ = labels_ + day;
        }
    }

    py::object operator()(py::handle dates) const {
        py::module_ np = numpy();
        py::object values = dates.attr("to_numpy")("dtype"_a = "datetime64[ns]");
        py::object out = values;
        if (py::len(labels_) > 0) {
            py::object at = np.attr("searchsorted")(edges_, values, "side"_a = right_ ? "left" : "right");
            if (!right_) at = at - py::int_(1);
            at = np.attr("clip")(at, 0, py::len(labels_) - 1);
            out = np.attr("where")(np.attr("isnat")(values), values, labels_.attr("take")(at));
        }
        py::object labelled =
            pandas().attr("Series")(out, "index"_a = dates.attr("index"), "name"_a = dates.attr("name"));
        // The labels are instants in UTC; a zoned column gets its zone back.
        const py::object zone = py::getattr(dates.attr("dtype"), "tz", py::none());
        if (zone.is_none()) return labelled.attr("astype")(dates.attr("dtype"));
        return labelled.attr("dt").attr("tz_localize")("UTC").attr("dt").attr("tz_convert")(zone);
    }

    py::tuple state() const { return py::make_tuple(labels_, right_); }

private:
    py::object labels_;
    py::object edges_;
    bool right_;
};

bool is_spark(py::handle engine) { return engine_is(engine, "SPARK"); }

// `function` over every partition (Dask) or batch (Spark) of `column`, which
// it maps to a column of `dtype` on the same index.
py::object per_part(py::handle engine, py::handle column, py::handle function, py::handle dtype) {
    if (is_spark(engine)) return column.attr("pandas_on_spark").attr("transform_batch")(batch_function(function, dtype));
    return column.attr("map_partitions")(function, "meta"_a = column.attr("_meta"));
}

// What pandas gives for a period without rows (the aggregation of no value
// of the summary column's dtype), where that is not missing: 0 for a count,
// a duration of 0 for a sum of durations.
py::object empty_period_value(py::handle agg_method, py::handle dtype) {
    if (!py::isinstance<py::str>(agg_method)) return py::none();
    py::object none;
    try {
        none = pandas().attr("Series")(py::list(), "dtype"_a = dtype).attr("agg")(agg_method);
    } catch (py::error_already_set& e) {
        // An aggregation pandas has no answer for without rows (first, last ...) leaves the period missing.
        if (!e.matches(PyExc_Exception)) throw;
        return py::none();
    }
    if (py::bool_(pandas().attr("isna")(none))) return py::none();
    // pandas-on-Spark's fill takes Python's numbers, not NumPy's.
    return py::isinstance(none, numpy().attr("generic")) ? py::object(none.attr("item")()) : none;
}

// Every period label from the first to the last date, as pandas' resampling
// of those two dates labels them.
py::object period_labels(py::handle engine, py::handle dates, py::handle frequency, py::handle name) {
    py::object first, last;
    if (is_spark(engine)) {
        first = dates.attr("min")();
        last = dates.attr("max")();
    } else {
        py::tuple bounds = py::module_::import("dask").attr("compute")(dates.attr("min")(), dates.attr("max")());
        first = bounds[0];
        last = bounds[1];
    }
    py::module_ pd = pandas();
    py::object ends = pd.attr("Series")(py::make_tuple(0, 0), "index"_a = pd.attr("DatetimeIndex")(py::make_tuple(first, last)));
    return ends.attr("resample")(frequency).attr("count")().attr("index").attr("rename")(name);
}

// Sums of objects with each group of gaps 0, as pandas sums such a group;
// the sums stay objects (fillna would infer a dtype from the values, and
// warn that it will stop).
py::object gaps_as_zero(const py::object& sums) {
    py::object filled = sums.attr("to_numpy")("dtype"_a = "object", "copy"_a = true);
    filled[sums.attr("isna")().attr("to_numpy")()] = py::int_(0);
    return pandas().attr("Series")(filled, "index"_a = sums.attr("index"), "name"_a = sums.attr("name"),
                                   "dtype"_a = "object");
}

// One stage of a sum or a mean on Dask's groups, as pandas gives it on the
// whole column.  A partition's sum of +inf and -inf is NaN, which Dask's own
// combination skips as a gap: the NaN of a partial sum stays to the end.
// A sum of objects keeps a group of gaps as a gap until the end, where it
// gives pandas' 0, so that a partition's 0 is never added to another's text.
class PartialSum {
public:
    enum Stage { chunk, combine, finish };

    PartialSum(Stage stage, bool mean, bool objects) : stage_(stage), mean_(mean), objects_(objects) {}

    py::object operator()(py::args parts) const {
        py::handle sums = parts[0];
        switch (stage_) {
            case chunk: {
                py::object total = sums.attr("sum")("min_count"_a = objects_ ? 1 : 0);
                return mean_ ? py::object(py::make_tuple(total, sums.attr("count")())) : total;
            }
            case combine: {
                py::object total = sums.attr("sum")("min_count"_a = objects_ ? 1 : 0);
                if (!objects_) total = total.attr("where")(~kept_nan(sums));
                return mean_ ? py::object(py::make_tuple(total, parts[1].attr("sum")())) : total;
            }
            case finish: break;
        }
        if (!mean_) return objects_ ? gaps_as_zero(py::reinterpret_borrow<py::object>(sums)) : py::reinterpret_borrow<py::object>(sums);
        py::object counts = parts[1];
        py::object some = counts.attr("__gt__")(0);
        return sums.attr("where")(some) / counts.attr("where")(some).attr("astype")("float64");
    }

    py::tuple state() const { return py::make_tuple(static_cast<int>(stage_), mean_, objects_); }

private:
    // Which groups of the partial sums `sums` (grouped by every level of
    // their index, the group keys) hold a NaN.
    static py::object kept_nan(py::handle sums) {
        py::object values = sums.attr("obj");
        py::object levels = py::module_::import("builtins").attr("range")(values.attr("index").attr("nlevels"));
        return values.attr("isna")().attr("groupby")("level"_a = py::list(levels)).attr("any")();
    }

    Stage stage_;
    bool mean_;
    bool objects_;
};

// A partition of an object column as pandas' mean reads it: numbers, truth
// values as 0 and 1, texts refused with pandas' error.  Dask would find the
// mean's type by running it over stand-in texts, and fail before any row.
class MeanReading {
public:
    py::object operator()(py::handle part) const {
        const py::str kind = import_attr("pandas.api.types", "infer_dtype")(part, "skipna"_a = true);
        if (kind.equal(py::str("string")) || kind.equal(py::str("mixed")) || kind.equal(py::str("bytes")))
            raise(PyExc_TypeError, "Could not convert " + py::repr(part.attr("tolist")()).cast<std::string>() +
                                       " to numeric");
        return part.attr("astype")("float64");
    }
};

}  // namespace

namespace {

// The dtype of the one column `name` of the frame `meta`; None where no
// column or several have that name.
py::object column_dtype(py::handle meta, py::handle name) {
    if (!meta.attr("columns").contains(name)) return py::none();
    const py::object column = meta[name];
    return instance_of(column, "pandas", "Series") ? py::object(column.attr("dtype")) : py::object(py::none());
}

bool object_dtype(const py::object& dtype) { return dtype.equal(import_attr("numpy", "dtype")("object")); }

// The labels pandas' agg gives `aggregations`: (column, method) pairs where
// a column has a list of methods, else the columns.
py::object agg_labels(py::handle aggregations) {
    bool lists = false;
    for (py::handle name : aggregations) lists = lists || py::isinstance<py::list>(aggregations[name]);
    py::list labels;
    for (py::handle name : aggregations) {
        const py::object methods = aggregations[name];
        for (py::handle m : py::isinstance<py::list>(methods) ? methods : py::object(py::make_tuple(methods)))
            labels.append(lists ? py::object(py::make_tuple(name, m)) : py::reinterpret_borrow<py::object>(name));
    }
    return lists && py::len(labels) ? import_attr("pandas", "MultiIndex").attr("from_tuples")(labels)
                                    : import_attr("pandas", "Index")(labels, "tupleize_cols"_a = false);
}

// `method` as Dask should run it on the column `name` of `meta`: a sum or
// a mean of objects or floats becomes the one of PartialSum.
py::object lazy_method(py::handle meta, py::handle name, py::handle method) {
    const bool sums = py::isinstance<py::str>(method) && py::str("sum").equal(method);
    const bool mean = py::isinstance<py::str>(method) && py::str("mean").equal(method);
    const py::object dtype = column_dtype(meta, name);
    if ((!sums && !mean) || dtype.is_none()) return py::reinterpret_borrow<py::object>(method);
    const bool objects = object_dtype(dtype);
    if (objects ? mean : !py::str("f").equal(py::getattr(dtype, "kind", py::none())))
        return py::reinterpret_borrow<py::object>(method);
    return import_attr("dask.dataframe", "Aggregation")(method, PartialSum(PartialSum::chunk, mean, objects),
                                                        PartialSum(PartialSum::combine, mean, objects),
                                                        PartialSum(PartialSum::finish, mean, objects));
}

// `aggregations` for the Dask frame of meta `meta`, each sum and mean of an
// object or float column the one of PartialSum.
py::object sums_and_means_lazily(py::handle meta, py::handle aggregations) {
    py::dict out;
    for (py::handle name : aggregations) {
        py::object methods = aggregations[name];
        if (py::isinstance<py::list>(methods)) {
            py::list swapped;
            for (py::handle m : methods) swapped.append(lazy_method(meta, name, m));
            methods = swapped;
        } else {
            methods = lazy_method(meta, name, methods);
        }
        out[name] = methods;
    }
    return out;
}

bool named(py::handle method, const char* name) { return py::isinstance<py::str>(method) && py::str(name).equal(method); }

// A Dask group-by of methods whose partial results combine by a method of
// their own, as one tree reduction: each partition's groups reduced to
// partial columns (numbered), the partials of several partitions combined
// group by group, and the last combination finished into the agg's columns.
// Each stage calls pandas as Dask's own agg calls it, and a sum or a mean of
// floats or objects as PartialSum does; a column's methods share their
// partials (a sum and a mean one sum).  Dask plans a reduction of a given
// meta at no cost, where its agg finds the meta of every stage anew.
class GroupReduction {
public:
    enum Stage { chunk, combine, finish };
    // The partial results: pandas' own method, or a sum of floats or objects as PartialSum's.
    enum Op { sum, exact_sum, count, size, min, max, first, last, prod };
    // A result column: one partial as it is, an exact sum, a mean of floats as
    // PartialSum's, or Dask's own mean.
    enum Finish { pick, sum_of, exact_mean, mean };
    // The methods whose partials are their own, by name.
    static constexpr std::pair<const char*, Op> kOwnMethods[] = {
        {"count", count}, {"size", size}, {"min", min}, {"max", max}, {"first", first}, {"last", last}, {"prod", prod}};

    struct Partial {
        py::object name;
        Op op;
        bool objects;
        // Whether a partition's NaN stays to the end: a sum or a product of
        // floats is NaN from +inf beside -inf, or from an infinity times 0,
        // which pandas' combination of the partials would skip as a gap.
        bool keeps_nan;
    };
    struct Result {
        Finish finish;
        int partial, count;
        bool objects;
    };

    GroupReduction(Stage stage, py::object by, std::vector<Partial> partials, std::vector<Result> results,
                   py::object labels)
        : stage_(stage), by_(std::move(by)), partials_(std::move(partials)), results_(std::move(results)),
          labels_(std::move(labels)) {}

    // The reduction of `aggregations` (column to methods) on the frame of
    // meta `meta`, or nothing where a method or column is not one it takes.
    static std::optional<GroupReduction> of(py::handle meta, py::handle by, py::handle aggregations,
                                            py::object labels) {
        std::vector<Partial> partials;
        std::vector<Result> results;
        // The partial of column `name` by `op`, made once.
        auto partial = [&](py::handle name, Op op, bool objects, bool floats) {
            for (std::size_t i = 0; i < partials.size(); ++i)
                if (partials[i].op == op && partials[i].name.is(name)) return static_cast<int>(i);
            const bool keeps_nan = floats && (op == exact_sum || op == prod);
            partials.push_back({py::reinterpret_borrow<py::object>(name), op, objects, keeps_nan});
            return static_cast<int>(partials.size() - 1);
        };
        for (py::handle name : aggregations) {
            const py::object dtype = column_dtype(meta, name);
            if (dtype.is_none()) return std::nullopt;
            const bool objects = object_dtype(dtype);
            const bool floats = !objects && py::str("f").equal(py::getattr(dtype, "kind", py::none()));
            const py::object methods = aggregations[name];
            for (py::handle m : py::isinstance<py::list>(methods) ? methods : py::object(py::make_tuple(methods))) {
                if (!py::isinstance<py::str>(m)) return std::nullopt;
                const std::string method = m.cast<std::string>();
                const auto own = std::find_if(std::begin(kOwnMethods), std::end(kOwnMethods),
                                              [&](const auto& known) { return method == known.first; });
                if (method == "sum") {
                    const bool exact = objects || floats;
                    results.push_back({exact ? sum_of : pick, partial(name, exact ? exact_sum : sum, objects, floats),
                                       -1, objects});
                } else if (method == "mean") {
                    results.push_back({floats ? exact_mean : mean, partial(name, floats ? exact_sum : sum, objects, floats),
                                       partial(name, count, objects, floats), objects});
                } else if (own != std::end(kOwnMethods)) {
                    results.push_back({pick, partial(name, own->second, objects, floats), -1, objects});
                } else {
                    return std::nullopt;
                }
            }
        }
        if (results.empty()) return std::nullopt;
        return GroupReduction(chunk, py::reinterpret_borrow<py::object>(by), std::move(partials), std::move(results),
                              std::move(labels));
    }

    GroupReduction at(Stage stage) const { return GroupReduction(stage, by_, partials_, results_, labels_); }

    py::object operator()(py::handle part) const {
        if (stage_ == chunk) return partials_of(part);
        const py::object combined = combined_of(part);
        if (stage_ == combine) return combined;
        py::dict out;
        for (std::size_t i = 0; i < results_.size(); ++i) out[py::int_(i)] = finished(combined, results_[i]);
        py::object frame = pandas().attr("DataFrame")(out);
        frame.attr("columns") = labels_;
        return frame;
    }

    py::tuple state() const {
        py::list partials, results;
        for (const auto& p : partials_)
            partials.append(py::make_tuple(p.name, static_cast<int>(p.op), p.objects, p.keeps_nan));
        for (const auto& r : results_)
            results.append(py::make_tuple(static_cast<int>(r.finish), r.partial, r.count, r.objects));
        return py::make_tuple(static_cast<int>(stage_), by_, partials, results, labels_);
    }

    static GroupReduction from_state(const py::tuple& t) {
        std::vector<Partial> partials;
        std::vector<Result> results;
        for (py::handle p : t[2])
            partials.push_back({p[py::int_(0)], static_cast<Op>(p[py::int_(1)].cast<int>()), p[py::int_(2)].cast<bool>(),
                                p[py::int_(3)].cast<bool>()});
        for (py::handle r : t[3])
            results.push_back({static_cast<Finish>(r[py::int_(0)].cast<int>()), r[py::int_(1)].cast<int>(),
                               r[py::int_(2)].cast<int>(), r[py::int_(3)].cast<bool>()});
        return GroupReduction(static_cast<Stage>(t[0].cast<int>()), t[1], std::move(partials), std::move(results), t[4]);
    }

private:
    static const char* method_of(Op op) {
        for (const auto& [name, own] : kOwnMethods)
            if (own == op) return name;
        return "sum";
    }

    // Grouped as Dask's agg groups partitions and partials: its keys sorted,
    // every category of a categorical key.
    static py::object grouped(py::handle frame, py::dict how) {
        how["sort"] = true;
        how["observed"] = false;
        return frame.attr("groupby")(**how);
    }

    py::object partials_of(py::handle part) const {
        py::dict how;
        how["by"] = by_;
        const py::object groups = grouped(part, how);
        py::dict out;
        for (std::size_t i = 0; i < partials_.size(); ++i) {
            const Partial& p = partials_[i];
            const py::object column = groups[p.name];
            out[py::int_(i)] = p.op == exact_sum ? column.attr("sum")("min_count"_a = p.objects ? 1 : 0)
                                                 : column.attr(method_of(p.op))();
        }
        return pandas().attr("DataFrame")(out);
    }

    py::object combined_of(py::handle partials) const {
        py::dict how;
        how["level"] = py::list(import_attr("builtins", "range")(partials.attr("index").attr("nlevels")));
        const py::object groups = grouped(partials, how);
        py::dict out;
        for (std::size_t i = 0; i < partials_.size(); ++i) {
            const Partial& p = partials_[i];
            const py::object column = groups[py::int_(i)];
            py::object combined;
            switch (p.op) {
                case exact_sum: combined = column.attr("sum")("min_count"_a = p.objects ? 1 : 0); break;
                case sum: case count: case size: combined = column.attr("sum")(); break;
                default: combined = column.attr(method_of(p.op))();
            }
            if (p.keeps_nan)
                combined = combined.attr("where")(~grouped(partials[py::int_(i)].attr("isna")(), how).attr("any")());
            out[py::int_(i)] = combined;
        }
        return pandas().attr("DataFrame")(out);
    }

    static py::object finished(const py::object& combined, const Result& r) {
        const py::object value = combined[py::int_(r.partial)];
        switch (r.finish) {
            case pick: return value;
            case sum_of: return r.objects ? gaps_as_zero(value) : value;
            case exact_mean: {
                const py::object counts = combined[py::int_(r.count)];
                const py::object some = counts.attr("__gt__")(0);
                return value.attr("where")(some) / counts.attr("where")(some).attr("astype")("float64");
            }
            case mean: {
                // Dask's own: a pyarrow mean of no value is missing, where the division gives NaN.
                const py::object counts = combined[py::int_(r.count)];
                py::object out = value / counts;
                if (instance_of(out.attr("dtype"), "pandas", "ArrowDtype"))
                    out[counts.attr("__eq__")(0)] = import_attr("pandas", "NA");
                return out;
            }
        }
        return value;
    }

    Stage stage_;
    py::object by_;
    std::vector<Partial> partials_;
    std::vector<Result> results_;
    py::object labels_;
};

// The pieces of one group-by, each keyed by the group keys, side by side and
// in the keys' order, as pandas' group-by gives its groups.  The pieces hold
// the same groups: they group the same rows by the same keys.
class GroupsSideBySide {
public:
    py::object operator()(py::args pieces) const {
        const py::object joined = pandas().attr("concat")(py::list(pieces), "axis"_a = 1);
        try {
            return joined.attr("sort_index")();
        } catch (py::error_already_set& e) {
            // Keys of kinds that do not compare (a number beside a text) keep the order they came in.
            if (!e.matches(PyExc_TypeError)) throw;
            return joined;
        }
    }
};

// The groups of the Dask frame `frame` by `by`, aggregated by `aggregations`
// whose methods Dask reduces partition by partition, sorted by their keys as
// pandas sorts them, in one partition: a GroupReduction where it takes every
// method, else Dask's own agg with the sums and means of PartialSum.
py::object reduced_lazily(py::handle frame, py::handle by, py::handle aggregations) {
    const py::object meta = frame.attr("_meta");
    const py::object labelled = agg_labels(aggregations);
    const bool pandas_meta = instance_of(meta, "pandas", "DataFrame");
    std::optional<GroupReduction> reduction;
    if (pandas_meta && labelled.attr("is_unique").cast<bool>())
        reduction = GroupReduction::of(meta, by, aggregations, labelled);
    if (!reduction)
        return frame.attr("groupby")(by, "sort"_a = true).attr("agg")(sums_and_means_lazily(meta, aggregations));
    // Only the columns the groups read, as Dask's agg reads them.
    const py::list keys = py::isinstance<py::list>(by) || py::isinstance<py::tuple>(by)
                              ? py::list(py::reinterpret_borrow<py::object>(by))
                              : py::list(py::make_tuple(by));
    py::list used;
    for (py::handle column : meta.attr("columns"))
        if (keys.contains(column) || aggregations.contains(column)) used.append(column);
    const py::object source = py::len(used) == py::len(meta.attr("columns"))
                                  ? py::reinterpret_borrow<py::object>(frame)
                                  : py::object(frame[used]);
    const py::object first = py::cast(reduction->at(GroupReduction::chunk));
    const py::object last = py::cast(reduction->at(GroupReduction::finish));
    // The result's meta as Dask's agg finds it: the stages run on a stand-in of a few rows.
    const py::object sample = last(first(source.attr("_meta_nonempty")));
    return source.attr("reduction")(first, "aggregate"_a = last, "combine"_a = py::cast(reduction->at(GroupReduction::combine)),
                                    "meta"_a = sample.attr("iloc")[py::slice(0, 0, 1)], "token"_a = "group-by");
}

// The pieces of a Dask group-by: one aggregation of the methods Dask
// reduces partition by partition, one of the medians (Dask gathers each
// group's rows for them, and there takes no method of its own) and one
// count of distinct values per column (Dask's agg takes no 'nunique').
class GroupPieces {
public:
    void add(py::handle name, py::handle method) {
        const int at = count_++;
        if (named(method, "nunique")) {
            uniques_.emplace_back(py::reinterpret_borrow<py::object>(name), at);
            return;
        }
        const bool median = named(method, "median");
        py::dict& methods = median ? medians_ : reduced_;
        py::dict& places = median ? median_at_ : reduced_at_;
        if (!methods.contains(name)) {
            methods[name] = py::list();
            places[name] = py::list();
        }
        methods[name].cast<py::list>().append(method);
        places[name].cast<py::list>().append(at);
    }

    // Each piece in one partition, its columns numbered by their place in the step's order.
    py::list pieces(py::handle frame, py::handle by) const {
        const py::object groups = frame.attr("groupby")(by);
        py::list out;
        if (py::len(reduced_)) out.append(numbered(reduced_lazily(frame, by, reduced_), reduced_at_));
        if (py::len(medians_)) out.append(numbered(groups.attr("agg")(medians_), median_at_));
        // Counted by a tree of partial sets, not by a shuffle: a shuffle sends a
        // key by its hash, and an object key hashes otherwise in a partition
        // that also holds a gap (True beside None as its text), so one group
        // would be counted in two halves.
        for (const auto& [name, at] : uniques_)
            out.append(one_partition(groups[name].attr("nunique")("split_out"_a = 1).attr("to_frame")("name"_a = at)));
        return out;
    }

    int count() const { return count_; }

    bool reduced_only() const { return py::len(medians_) == 0 && uniques_.empty(); }

private:
    static py::object one_partition(py::object piece) {
        return piece.attr("npartitions").cast<int>() > 1 ? piece.attr("repartition")("npartitions"_a = 1) : piece;
    }

    // The piece's columns come column by column, in the order the columns
    // came, each column's methods in their order: so do their places.
    static py::object numbered(py::object piece, const py::dict& places) {
        py::list at;
        for (auto [name, column_places] : places)
            for (py::handle place : column_places) at.append(place);
        piece.attr("columns") = at;
        return one_partition(piece);
    }

    int count_ = 0;
    py::dict reduced_, medians_;
    // Column to the places of its methods in the step's order.
    py::dict reduced_at_, median_at_;
    std::vector<std::pair<py::object, int>> uniques_;
};

}  // namespace

py::object aggregated_lazily(py::handle frame, py::handle by, py::handle aggregations) {
    // A statistic of numbers (a mean, median, std or var) of an object column
    // reads a column of its values as pandas' reads them, its other methods
    // the objects (a column only averaged is read so before the group-by).
    const py::object meta = frame.attr("_meta");
    const bool pandas_meta = instance_of(meta, "pandas", "DataFrame");
    py::dict readings;
    py::object source = py::reinterpret_borrow<py::object>(frame);
    GroupPieces pieces;
    for (py::handle name : aggregations) {
        const py::object methods = aggregations[name];
        const bool list = py::isinstance<py::list>(methods);
        for (py::handle m : list ? methods : py::object(py::make_tuple(methods))) {
            py::object read = py::reinterpret_borrow<py::object>(name);
            if (pandas_meta && (named(m, "mean") || named(m, "median") || named(m, "std") || named(m, "var")) &&
                object_dtype(column_dtype(meta, name))) {
                if (!readings.contains(name)) {
                    std::string free = "__hlv_numbers_" + std::to_string(py::len(readings));
                    while (meta.attr("columns").contains(py::str(free))) free += "_";
                    readings[name] = py::str(free);
                    source = source.attr("assign")(**py::dict(py::arg(free.c_str()) = frame[name].attr("map_partitions")(
                        MeanReading(), "meta"_a = meta[name].attr("astype")("float64"))));
                }
                read = readings[name];
            }
            pieces.add(read, m);
        }
    }
    // Methods that Dask reduces partition by partition alone, or none at
    // all, of the columns as they are: one reduction, sorted by the keys as
    // pandas sorts them.
    if (pieces.reduced_only() && !py::len(readings)) return reduced_lazily(frame, by, aggregations);
    const py::list parts = pieces.pieces(source, by);
    py::list metas;
    for (py::handle p : parts) metas.append(p.attr("_meta"));
    const py::object join = py::cast(GroupsSideBySide());
    py::object joined = import_attr("dask.dataframe", "map_partitions")(
        join, *parts, "meta"_a = join(*metas), "align_dataframes"_a = false);
    joined = joined[py::list(import_attr("builtins", "range")(pieces.count()))];
    joined.attr("columns") = agg_labels(aggregations);
    return joined;
}

py::object means_as_numbers(py::handle engine, py::handle frame, py::handle aggregations) {
    py::object out = py::reinterpret_borrow<py::object>(frame);
    const bool spark = is_spark(engine);
    py::object dtypes = out.attr("dtypes");
    for (py::handle name : aggregations) {
        py::object methods = aggregations[name];
        if (py::isinstance<py::str>(methods)) methods = py::make_tuple(methods);
        bool means = py::len(methods) > 0;
        for (py::handle m : methods) means = means && py::isinstance<py::str>(m) && py::str("mean").equal(m);
        if (!means || !dtypes.attr("index").contains(name)) continue;
        py::object dtype = dtypes[name];
        // Spark SQL averages no truth values; Dask reads truth values with gaps as objects.
        const bool read = spark ? import_attr("pandas.api.types", "is_bool_dtype")(dtype).cast<bool>()
                                : dtype.equal(import_attr("numpy", "dtype")("object"));
        if (!read) continue;
        if (out.is(frame)) out = out.attr("copy")();
        out[name] = spark ? out[name].attr("astype")("float64")
                          : out[name].attr("map_partitions")(MeanReading(), "meta"_a = out.attr("_meta")[name].attr(
                                                                                 "astype")("float64"));
    }
    return out;
}

py::object mean_lazily(py::handle column) {
    // Each partition's sum, NaN where it adds +inf to -inf, and their sum keeping that NaN.
    py::object methods = py::module_::import("operator").attr("methodcaller");
    py::object sum = column.attr("reduction")("chunk"_a = methods("sum"), "aggregate"_a = methods("sum", "skipna"_a = false),
                                               "meta"_a = numpy().attr("float64")(0));
    return sum / column.attr("count")();
}

// A column's x are its labels where they are unique, else its positions.
py::object polynomial_fill(py::handle column) {
    const py::object on = column.attr("index");
    if (on.attr("is_unique").cast<bool>())
        return column.attr("interpolate")("method"_a = "polynomial", "order"_a = 3);
    const py::object positions = import_attr("pandas", "RangeIndex")(py::len(column));
    return column.attr("set_axis")(positions)
        .attr("interpolate")("method"_a = "polynomial", "order"_a = 3)
        .attr("set_axis")(on);
}

namespace {

// The column as pairs of a row's value and its position in the whole column.
py::object with_positions(py::handle column) {
    py::object rows = column.attr("isna")().attr("__or__")(true).attr("astype")("int64").attr("cumsum")() - py::int_(1);
    py::object pairs = column.attr("to_frame")("name"_a = "value");
    pairs["position"] = rows;
    return pairs;
}

// The same of a pandas-on-Spark column, each position the row's number in
// the frame's own row order: a column of the frame's own rows, where a
// cumulative sum is another frame's, which pandas-on-Spark would pair with
// these rows by label.
class RowNumbers {
public:
    py::object operator()(py::handle) const {
        py::object order = import_attr("pyspark.sql.functions", "col")(
            import_attr("pyspark.pandas.internal", "NATURAL_ORDER_COLUMN_NAME"));
        py::object window = import_attr("pyspark.sql", "Window").attr("orderBy")(order);
        return import_attr("pyspark.sql.functions", "row_number")().attr("over")(window) - py::int_(1);
    }
};

py::object spark_with_positions(py::handle column) {
    py::object pairs = column.attr("to_frame")("name"_a = "value");
    pairs["position"] = column.attr("spark").attr("transform")(py::cpp_function(RowNumbers()));
    return pairs;
}

// pandas-on-Spark: the fill at any row depends on every valid point, which
// the step needs here; a row's x is its label where the labels are unique,
// else its position, as pandas interpolates the same rows under unique labels.
py::object spark_polynomial_fill(py::handle engine, py::handle column) {
    const py::object name = column.attr("name");
    if (column.attr("index").attr("is_unique").cast<bool>()) {
        py::object fill = py::cast(PolynomialFill(column.attr("dropna")().attr("to_pandas")(), name));
        return per_part(engine, column, fill, column.attr("dtype"));
    }
    py::object pairs = spark_with_positions(column);
    // Filtered in Spark itself: pandas-on-Spark's filter would number the kept rows alone.
    py::object value = import_attr("pyspark.sql.functions", "col")("value");
    py::object kept = value.attr("isNotNull")().attr("__and__")(
        import_attr("pyspark.sql.functions", "isnan")(value).attr("__invert__")());
    py::object valid = pairs.attr("to_spark")().attr("filter")(kept).attr("toPandas")();
    py::object points = valid["value"].attr("set_axis")(valid["position"].attr("to_numpy")());
    py::object fill = import_attr("functools", "partial")(py::cast(PolynomialFill(py::none(), name)),
                                                          "plan"_a = py::make_tuple(points, true));
    return pairs.attr("pandas_on_spark").attr("transform_batch")(batch_function(fill, column.attr("dtype")));
}

}  // namespace

py::object polynomial_fill_lazily(py::handle engine, py::handle column) {
    if (is_spark(engine)) return spark_polynomial_fill(engine, column);
    // Each row's position in the whole column travels beside its value: the
    // graph that gathers the points may cut the partitions otherwise than the
    // one that fills (a frame read from files merges them when optimised),
    // and a position stays its row's either way.
    py::object pairs = with_positions(column);
    py::object plan = py::module_::import("dask").attr("delayed")(py::cast(PolynomialPoints()))(*pairs.attr("to_delayed")());
    return pairs.attr("map_partitions")(py::cast(PolynomialFill(py::none(), column.attr("name"))), plan,
                                        "meta"_a = column.attr("_meta"));
}

py::object time_sample_lazily(py::handle engine, py::handle both, py::handle date_column, py::handle agg_method,
                              py::handle frequency) {
    py::object frame = py::reinterpret_borrow<py::object>(both);
    py::object dates = frame[date_column];
    // The first and last dates fix the periods, empty ones included.
    py::object labels = period_labels(engine, dates, frequency, date_column);
    const bool right = py::object(pandas().attr("Grouper")("freq"_a = frequency).attr("closed")).equal(py::str("right"));
    py::object labeller = py::cast(PeriodLabels(labels.attr("to_numpy")("dtype"_a = "datetime64[ns]"), right));
    frame[date_column] = per_part(engine, dates, labeller, dates.attr("dtype"));
    py::object method = py::reinterpret_borrow<py::object>(agg_method);
    py::dict methods;
    methods[frame.attr("columns")[py::int_(1)]] = agg_method;
    frame = means_as_numbers(engine, frame, methods);
    py::object grouped = is_spark(engine) ? py::object(frame.attr("groupby")(date_column).attr("agg")(method))
                                          : aggregated_lazily(frame, date_column, methods);
    py::object empty = empty_period_value(agg_method, frame.attr("dtypes").attr("iloc")[py::int_(1)]);
    if (is_spark(engine)) {
        grouped = grouped.attr("reindex")(labels).attr("sort_index")();
        if (!empty.is_none()) grouped = grouped.attr("fillna")(empty);
    } else {
        // Empty periods filled as they are made, so that a count stays whole numbers.
        grouped = grouped.attr("repartition")("npartitions"_a = 1);
        grouped = grouped.attr("map_partitions")(pandas().attr("DataFrame").attr("reindex"), labels,
                                                 "fill_value"_a = empty.is_none() ? py::float_(NAN) : empty,
                                                 "meta"_a = grouped.attr("_meta"));
    }
    return grouped.attr("reset_index")();
}

void add_partition_ops(py::module_& m) {
    py::class_<PolynomialFill>(m, "_PolynomialFill")
        .def("__call__", &PolynomialFill::operator(), py::arg("part"), py::arg("plan") = py::none())
        .def(py::pickle([](const PolynomialFill& f) { return f.state(); },
                        [](const py::tuple& t) { return PolynomialFill(t[0], t[1]); }));
    py::class_<PolynomialPoints>(m, "_PolynomialPoints")
        .def(py::init<>())
        .def("__call__", &PolynomialPoints::operator())
        .def(py::pickle([](const PolynomialPoints&) { return py::make_tuple(); },
                        [](const py::tuple&) { return PolynomialPoints(); }));
    py::class_<PartialSum>(m, "_PartialSum")
        .def("__call__", &PartialSum::operator())
        .def(py::pickle([](const PartialSum& f) { return f.state(); },
                        [](const py::tuple& t) {
                            return PartialSum(static_cast<PartialSum::Stage>(t[0].cast<int>()), t[1].cast<bool>(),
                                              t[2].cast<bool>());
                        }));
    py::class_<GroupsSideBySide>(m, "_GroupsSideBySide")
        .def("__call__", &GroupsSideBySide::operator())
        .def(py::pickle([](const GroupsSideBySide&) { return py::make_tuple(); },
                        [](const py::tuple&) { return GroupsSideBySide(); }));
    py::class_<GroupReduction>(m, "_GroupReduction")
        .def("__call__", &GroupReduction::operator())
        // Dask names a reduction by its stages: their state, not a pickle it would load again to check.
        .def("__dask_tokenize__", [](const GroupReduction& f) { return py::make_tuple("_GroupReduction", f.state()); })
        .def(py::pickle([](const GroupReduction& f) { return f.state(); },
                        [](const py::tuple& t) { return GroupReduction::from_state(t); }));
    py::class_<MeanReading>(m, "_MeanReading")
        .def("__call__", &MeanReading::operator())
        .def(py::pickle([](const MeanReading&) { return py::make_tuple(); },
                        [](const py::tuple&) { return MeanReading(); }));
    py::class_<PeriodLabels>(m, "_PeriodLabels")
        .def("__call__", &PeriodLabels::operator())
        .def(py::pickle([](const PeriodLabels& f) { return f.state(); },
                        [](const py::tuple& t) { return PeriodLabels(t[0], t[1].cast<bool>()); }));
}

}  // namespace hlv::tableops
