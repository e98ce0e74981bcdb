// One-hot and categorical-map encodings of one column.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "tableops/positional_join.hpp"
#include "tableops/runner.hpp"
#include "tableops/step_reading.hpp"

namespace hlv::tableops {

namespace {

using namespace pybind11::literals;

py::object dummies(py::handle library, py::handle column, py::handle prefix) {
    return library.attr("get_dummies")(column, py::arg("prefix") = prefix);
}

// The pandas-on-Spark frame `frame` with the columns that `labels` names
// relabelled, their Spark names kept: a rename would rename them in Spark
// too, where names that differ only by case are one name.
py::object labelled_apart(py::handle frame, py::handle labels) {
    py::list column_labels;
    for (py::handle label : frame.attr("_internal").attr("column_labels")) {
        py::tuple own = py::reinterpret_borrow<py::tuple>(label);
        const bool named = py::len(own) == 1 && labels.contains(own[0]);
        column_labels.append(named ? py::make_tuple(labels[own[0]]) : own);
    }
    py::object internal = frame.attr("_internal").attr("copy")("column_labels"_a = column_labels);
    return import_attr("pyspark.pandas", "DataFrame")(internal);
}

// pandas-on-Spark: each indicator is the comparison of the frame's own
// column with one distinct value (the values are all the step collects),
// named and ordered as pandas' dummies of those values name them, and put
// beside the frame's own rows.  Spark compares column names without case by
// default, so values that differ only by case (B and b) stay under their
// positions in Spark and get their names as labels.
py::object spark_one_hot(py::handle df, py::handle column, py::handle prefix) {
    // The step leaves pandas-on-Spark combining frames that are not one
    // another's for the rest of the process; its own columns need it not.
    import_attr("pyspark.pandas", "set_option")("compute.ops_on_diff_frames", true);
    py::object read = step_column(df, column);
    py::object distinct = read.attr("drop_duplicates")().attr("to_pandas")().attr("reset_index")("drop"_a = true);
    py::object local = dummies(py::module_::import("pandas"), distinct, prefix);
    refuse_overlap(df, local);
    py::object generic = import_attr("numpy", "generic");
    py::object indicators = read.attr("to_frame")();
    py::list positions;
    py::dict labels;
    for (py::handle name : local.attr("columns")) {
        py::object value = distinct[local[name].attr("to_numpy")()].attr("iloc")[py::int_(0)];
        // Spark takes Python's scalars as literals, not NumPy's.
        if (py::isinstance(value, generic)) value = value.attr("item")();
        py::str position("__hlv_one_hot_" + std::to_string(py::len(positions)));
        // pandas-on-Spark's == of a nullable text column is false on every row; isin compares.
        indicators[position] = read.attr("isin")(py::make_tuple(value));
        positions.append(position);
        labels[position] = name;
    }
    return labelled_apart(beside(df, indicators[positions]), labels);
}

py::object one_hot(Args& a) {
    py::object& df = a[0];
    py::object column = param(a[1], "COLUMN_NAME");
    py::object prefix = param(a[1], "COLUMN_PREFIX");
    py::object engine = engine_of(df);
    if (is_eng(engine, "PANDAS"))
        return beside(df, dummies(py::module_::import("pandas"), step_column(df, column), prefix));
    if (is_eng(engine, "RAPIDS") || is_eng(engine, "RAPIDS_DASK"))
        return df.attr("one_hot_encoding")(column, prefix, df[column].attr("unique")());
    if (is_eng(engine, "DASK")) {
        py::module_ dd = py::module_::import("dask.dataframe");
        df[column] = step_column(df, column).attr("astype")("category");
        py::object categorized = df.attr("categorize")();
        return beside(categorized, dummies(dd, categorized[column], prefix));
    }
    if (is_eng(engine, "SPARK")) return spark_one_hot(df, column, prefix);
    raise(PyExc_AttributeError, "Unknown engine " + py::str(engine).cast<std::string>());
}

// The distinct known values as a plain list of Python values: an array's
// own `tolist`, so that integers print as integers, else the values in turn.
// A missing value is no category: it takes no code and stays missing.  A
// Dask column's are computed at once: iterating a Dask series walks the
// partitions it counted before its graph was optimised, and a frame read
// from files may merge them then.
py::list distinct_values(py::handle column, py::handle engine) {
    py::object values = column.attr("dropna")().attr("unique")();
    if (is_eng(engine, "DASK")) values = values.attr("compute")();
    if (is_eng(engine, "RAPIDS") || is_eng(engine, "RAPIDS_DASK")) return values.attr("to_pandas")().attr("to_list")();
    if (py::hasattr(values, "tolist")) return values.attr("tolist")();
    return py::list(values);
}

py::object categorical_map(Args& a) {
    py::object& df = a[0];
    py::object column = param(a[1], "COLUMN_NAME");
    py::object suffix = param(a[1], "COLUMN_SUFFIX");
    py::object engine = engine_of(df);
    py::object read = step_column(df, column);
    py::list values = distinct_values(read, engine);
    values.attr("sort")();
    py::dict mapping;
    Py_ssize_t code = 0;
    for (py::handle value : values) mapping[value] = py::int_(++code);
    print_out("Categorical mapping used: \n" + py::repr(mapping).cast<std::string>());
    py::object target = py::str(column) + py::str("_") + py::str(suffix);
    df[target] = read.attr("map")(mapping);
    return df;
}

}  // namespace

void add_encoding_steps(ClassBuilder& cls) {
    cls.static_method(runner_fn("_step_one_hot"), one_hot);
    cls.static_method(runner_fn("_step_categorical_map"), categorical_map);
}

}  // namespace hlv::tableops
