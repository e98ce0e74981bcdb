// SQL over the current frame (DuckDB), sort, group-by and time resampling.
#include "common/pyutil.hpp"
#include "tableops/mistakes.hpp"
#include "tableops/partition_ops.hpp"
#include "tableops/runner.hpp"
#include "tableops/sort_key.hpp"
#include "tableops/step_reading.hpp"

#include <optional>
#include <vector>

namespace hlv::tableops {

namespace {

py::object run_sql(Args& a) {
    py::object code_block = py::str(param(a[2], "CODE_BLOCK"));
    py::object table_name = py::str(param(a[2], "TABLE_NAME"));
    py::object sql = py::module_::import("base64").attr("b64decode")(code_block).attr("decode")("utf-8");
    sql = glbl("SQLUtil").attr("prepare_sql_table_name")(py::arg("sql") = sql, py::arg("table_name") = table_name);
    // Imported per run, so that no other step needs DuckDB.
    py::object query = import_attr("duckdb", "query");
    return glbl("SQLHelper").attr("run_sql")(py::arg("query") = query, py::arg("table__4__sql") = a[1],
                                             py::arg("sql") = sql);
}

// `frame`'s sort_values by `by`, in the directions of `ascending` where it
// holds any (the library's default otherwise), stable where asked.
py::object sorted_by(const py::object& frame, const py::object& by, const py::object& ascending, bool stable) {
    py::dict kwargs;
    kwargs["by"] = by;
    if (py::len(ascending) > 0) kwargs["ascending"] = ascending;
    if (stable) kwargs["kind"] = "stable";
    return frame.attr("sort_values")(**kwargs);
}

// The direction of each of `count` sort keys: ascending where `ascending`
// is empty, else one truth value a key; none for anything else, which
// pandas reads.
std::optional<std::vector<bool>> directions(const py::object& ascending, std::size_t count) {
    if (!py::isinstance<py::list>(ascending)) return std::nullopt;
    if (py::len(ascending) == 0) return std::vector<bool>(count, true);
    if (py::len(ascending) != count) return std::nullopt;
    std::vector<bool> out;
    for (py::handle direction : ascending) {
        if (!py::isinstance<py::bool_>(direction) && !instance_of(direction, "numpy", "bool_")) return std::nullopt;
        out.push_back(direction.cast<bool>());
    }
    return out;
}

// The rows of `df` in a stable order of its keys, each of a kind ordered
// natively, where `by` names columns each named once and by no index level;
// None where the sort is another.  pandas takes a `by` that is not a list
// as one label.  The keys are ordered from the last to the first, each
// stably over the order of those after it: ties of a key keep the order
// of the keys after it, and the gaps of each come after its values.
py::object by_keys(const py::object& df, const py::object& by, const py::object& ascending) {
    py::list labels;
    if (py::isinstance<py::list>(by)) labels = py::list(by);
    else labels.append(by);
    if (labels.empty()) return py::none();
    const std::optional<std::vector<bool>> ascending_each = directions(ascending, labels.size());
    if (!ascending_each) return py::none();
    const py::list index_names = df.attr("index").attr("names");
    std::vector<py::object> keys;
    std::vector<KeyRoad> roads;
    for (py::handle label : labels) {
        // Where no one column has the label, pandas' own sort says what is wrong with it.
        const auto at = own_position(df, label);
        if (!at || index_names.contains(label)) return py::none();
        keys.push_back(column_at(df, *at));
        const std::optional<KeyRoad> road = key_road(keys.back());
        if (!road) return py::none();
        roads.push_back(*road);
    }
    py::object order = py::none();
    for (std::size_t i = keys.size(); i-- > 0;) {
        const py::object key = order.is_none() ? keys[i] : py::object(keys[i].attr("take")(order));
        const py::object key_rows = key_order(key, roads[i], (*ascending_each)[i]);
        if (key_rows.is_none()) return key_rows;
        order = order.is_none() ? key_rows : py::object(order.attr("take")(key_rows));
    }
    return df.attr("take")(order);
}

py::object sort(Args& a) {
    py::object& df = a[0];
    py::object engine = engine_of(df);
    py::object columns = column_list(df, a[1], "COLUMN_LIST");
    py::object ascending = has_param(a[1], "ASCENDING_LIST") ? param(a[1], "ASCENDING_LIST") : py::list();
    if (!is_eng(engine, "PANDAS")) {
        if (is_eng(engine, "RAPIDS") || is_eng(engine, "SPARK")) return sorted_by(df, columns, ascending, false);
        if (is_eng(engine, "DASK") || is_eng(engine, "RAPIDS_DASK")) {
            // Nothing reads the keys here: a misspelled one would pass for a sort not done.
            check_columns_present(df, columns);
            print_out("DASK engine does not support sorting");
        }
        return df;
    }
    // Tied rows keep the frame's order, so that a worksheet gives one order
    // on every machine: NumPy's default sort leaves ties as the processor's
    // own SIMD sort puts them.
    py::object sorted = by_keys(df, columns, ascending);
    if (!sorted.is_none()) return sorted;
    // A category sorts by its values, as its texts do, not by the order of its categories.
    return rows_as_in_twin(df, label_list(columns),
                           [&](const py::object& frame) { return sorted_by(frame, columns, ascending, true); });
}

// Whether the column `label` of `df` (or of a Dask frame's meta) is one of
// texts in a text dtype: pandas' strings or pyarrow's.
bool holds_texts(py::handle df, py::handle label) {
    const py::object frame = instance_of(df, "pandas", "DataFrame") ? py::reinterpret_borrow<py::object>(df)
                                                                    : py::object(df.attr("_meta"));
    const py::object dtypes = frame.attr("dtypes");
    if (!frame.attr("columns").attr("is_unique").cast<bool>() || !frame.attr("columns").contains(label)) return false;
    const py::object dtype = dtypes[label];
    if (instance_of(dtype, "pandas", "StringDtype")) return true;
    if (!instance_of(dtype, "pandas", "ArrowDtype")) return false;
    const py::object stored = dtype.attr("pyarrow_dtype");
    return import_attr("pyarrow.types", "is_string")(stored).cast<bool>() ||
           import_attr("pyarrow.types", "is_large_string")(stored).cast<bool>();
}

// Whether the column `label` of the Dask frame `df` is of whole numbers in an
// extension dtype (nullable or pyarrow) and `methods` (a method or a list of
// them) only pick or count its values: Dask gives those exactly in the
// column's own dtype, where its reading as float64 would round every number
// past 2**53 to a neighbour.
bool picked_as_stored(py::handle df, py::handle label, py::handle methods) {
    if (!instance_of(df, "dask.dataframe", "DataFrame")) return false;
    const py::object meta = df.attr("_meta");
    if (!meta.attr("columns").attr("is_unique").cast<bool>() || !meta.attr("columns").contains(label)) return false;
    const py::object dtype = meta.attr("dtypes")[label];
    if (instance_of(dtype, "numpy", "dtype") || !has_attr(dtype, "numpy_dtype")) return false;
    const char kind = py::str(dtype.attr("numpy_dtype").attr("kind")).cast<std::string>()[0];
    if (kind != 'i' && kind != 'u') return false;
    const py::object listed = py::isinstance<py::str>(methods) ? py::object(py::make_tuple(methods))
                                                                : py::reinterpret_borrow<py::object>(methods);
    for (py::handle m : listed) {
        if (!py::isinstance<py::str>(m)) return false;
        const std::string name = m.cast<std::string>();
        if (name != "min" && name != "max" && name != "first" && name != "last" && name != "count" &&
            name != "size" && name != "nunique")
            return false;
    }
    return true;
}

// Spark SQL's sum of a group without a value is missing; pandas' is 0.  A
// sum of numbers is filled so, and only where it is missing: a NaN sum (of
// infinities of both signs) stays NaN, which fillna would fill too.  A sum
// of anything else is Spark's.
py::object spark_sums_of_nothing(py::object grouped, py::handle agg_dict) {
    for (py::handle key : agg_dict)
        for (py::handle method : agg_dict[key]) {
            if (!py::str(method).equal(py::str("sum"))) continue;
            const py::str name = py::str(key) + py::str("_") + py::str(method);
            const py::object sums = grouped[name];
            if (instance_of(sums.attr("spark").attr("data_type"), "pyspark.sql.types", "NumericType"))
                grouped[name] = sums.attr("spark").attr("transform")(py::cpp_function([](const py::object& column) {
                    return import_attr("pyspark.sql.functions", "coalesce")(
                        column, import_attr("pyspark.sql.functions", "lit")(0));
                }));
        }
    return grouped;
}

py::object group_by(Args& a) {
    py::object columns = column_list(a[0], a[1], "COLUMN_LIST");
    py::object agg_dict = param(a[1], "GROUP_BY_AGG_DICT");
    py::list flattened;
    for (py::handle key : agg_dict)
        for (py::handle method : agg_dict[key]) flattened.append(py::str(key) + py::str("_") + py::str(method));
    py::object engine = engine_of(a[0]);
    if (is_eng(engine, "SPARK"))
        for (py::handle key : agg_dict) refuse_spark_aggregations(agg_dict[key]);
    // Texts group and sort as their objects do: a text key is grouped as it
    // is and only its groups are read, unless it is aggregated too.
    py::list read, texts;
    const bool pandas_or_dask = instance_of(a[0], "pandas", "DataFrame") ||
                                instance_of(a[0], "dask.dataframe", "DataFrame");
    for (py::handle key : label_list(columns))
        (pandas_or_dask && !agg_dict.contains(key) && holds_texts(a[0], key) ? texts : read).append(key);
    for (py::handle key : agg_dict)
        if (!picked_as_stored(a[0], key, agg_dict[key])) read.append(key);
    py::object frame = exact_sums(step_frame(a[0], read), agg_dict);
    if (is_eng(engine, "DASK") || is_eng(engine, "SPARK")) frame = means_as_numbers(engine, frame, agg_dict);
    py::object grouped = is_eng(engine, "DASK") ? aggregated_lazily(frame, columns, agg_dict)
                                                : py::object(frame.attr("groupby")(columns).attr("agg")(agg_dict));
    grouped.attr("columns") = flattened;
    if (is_eng(engine, "SPARK")) grouped = spark_sums_of_nothing(grouped, agg_dict);
    grouped = grouped.attr("reset_index")();
    return py::len(texts) ? step_frame(grouped, texts) : grouped;
}

py::object time_sample(Args& a) {
    py::object date_column = param(a[1], "TIME_SAMPLE_DATE_COL");
    py::object summary_column = param(a[1], "TIME_SAMPLE_SUMMARY_COL");
    py::object agg_method = param(a[1], "TIME_SAMPLE_AGG_METHOD");
    py::object frequency = param(a[1], "TIME_SAMPLE_FREQUENCY");
    py::object engine = engine_of(a[0]);
    if (is_eng(engine, "SPARK")) refuse_spark_aggregations(agg_method);
    py::list kept;
    kept.append(date_column);
    kept.append(summary_column);
    py::object both = a[0].attr("loc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), kept)];
    py::list dates;
    dates.append(date_column);
    both = step_frame(both, picked_as_stored(a[0], summary_column, agg_method) ? py::object(dates) : py::object(py::none()));
    // Dask resamples only an index of known divisions, pandas-on-Spark few
    // frequencies and neither fills empty periods as pandas does.
    if (is_eng(engine, "DASK") || is_eng(engine, "SPARK"))
        return time_sample_lazily(engine, both, date_column, agg_method, frequency);
    return both.attr("resample")(frequency, py::arg("on") = date_column).attr("agg")(agg_method).attr("reset_index")();
}

}  // namespace

void add_sql_sort_group_steps(ClassBuilder& cls) {
    cls.method(Fn("_step_run_sql").arg("self").arg("table__4__sql", "AllEngineTypes").arg("step", "Step").returns("AllEngineTypes"),
               run_sql);
    cls.static_method(runner_fn("_step_sort"), sort);
    cls.static_method(runner_fn("_step_group_by"), group_by);
    cls.static_method(runner_fn("_step_time_sample"), time_sample);
}

}  // namespace hlv::tableops
