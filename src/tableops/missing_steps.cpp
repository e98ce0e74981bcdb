// Missing values: delete, fill (given value, column statistic, empty text,
// interpolation); replacing one value of a column by another.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "tableops/partition_ops.hpp"
#include "tableops/runner.hpp"
#include "tableops/spark_fill.hpp"
#include "tableops/spark_reading.hpp"
#include "tableops/step_reading.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace hlv::tableops {

namespace {

const char* const kTechniques[] = {"delete", "custom", "minimum", "average", "maximum", "polynomial"};

// The custom fill value: a whole number when the number has no fraction,
// else the number; anything that is no finite number is used as stored.
py::object custom_fill(const py::object& value) {
    try {
        py::object number = py::module_::import("builtins").attr("float")(value);
        py::object whole = py::module_::import("builtins").attr("int")(number);
        return whole.equal(number) ? whole : number;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return value;
    }
}

bool is_numeric(py::handle column) {
    // pandas-on-Spark keeps a nullable dtype's name (Int64, Float64).
    py::object dtype = py::str(column.attr("dtype")).attr("lower")();
    return dtype.attr("find")("int").cast<Py_ssize_t>() != -1 || dtype.attr("find")("float").cast<Py_ssize_t>() != -1;
}

// `values` (a column as the step reads it) with its missing values filled
// by `technique`; on pandas of the dtype of `own`, the column as stored,
// where that holds the fill.
py::object filled_column(const py::object& engine, const py::object& values, py::handle technique,
                         const py::object& own = py::none()) {
    py::object fill;
    if (!is_numeric(values)) {
        fill = py::str("");
    } else if (technique.equal(py::str("minimum"))) {
        fill = values.attr("min")();
    } else if (technique.equal(py::str("average"))) {
        fill = is_eng(engine, "DASK") ? mean_lazily(values) : values.attr("mean")();
    } else if (technique.equal(py::str("maximum"))) {
        fill = values.attr("max")();
    } else {
        // On Dask and Spark every partition's fill depends on the whole column.
        return is_eng(engine, "DASK") || is_eng(engine, "SPARK")
                   ? polynomial_fill_lazily(engine, values)
                   : polynomial_fill(values);
    }
    if (!own.is_none()) return filled_as_twin(own, fill, values);
    return is_eng(engine, "SPARK") ? spark_filled(values, fill) : fill_gaps(values, fill);
}

// The positions of the listed columns of a pandas frame, each once, where
// every label names one column; nothing otherwise.
std::optional<std::vector<Py_ssize_t>> own_positions(py::handle df, py::handle columns) {
    if (!py::isinstance<py::list>(columns)) return std::nullopt;
    std::vector<Py_ssize_t> positions;
    for (py::handle column : columns) {
        const auto at = own_position(df, column);
        if (!at) return std::nullopt;
        if (std::find(positions.begin(), positions.end(), *at) == positions.end()) positions.push_back(*at);
    }
    return positions;
}

// The listed columns of a pandas frame filled in place, each read once and
// put back uncopied.  Every fill is found before any column changes: a
// failing one leaves the frame as it was.
py::object fill_in_place(const py::object& df, const std::vector<Py_ssize_t>& positions,
                         const std::function<py::object(const py::object&)>& filled) {
    std::vector<py::object> columns;
    for (Py_ssize_t at : positions) columns.push_back(filled(column_at(df, at)));
    for (std::size_t i = 0; i < positions.size(); ++i) put_column(df, positions[i], columns[i]);
    return df;
}

py::object handle_missing(Args& a) {
    py::object technique = param(a[1], "HANDLE_MISSING_TECHNIQUE");
    py::object columns = has_param(a[1], "COLUMN_LIST") ? column_list(a[0], a[1], "COLUMN_LIST") : py::list();
    py::object custom = has_param(a[1], "HANDLE_MISSING_CUSTOM_VALUE") ? param(a[1], "HANDLE_MISSING_CUSTOM_VALUE")
                                                                        : py::str("0");
    // Refused before any column is touched, so the frame stays as it was.
    bool known = false;
    for (const char* word : kTechniques) known = known || technique.equal(py::str(word));
    if (!known) raise(PyExc_AttributeError, "Unknown technique " + py::str(technique).cast<std::string>());
    bool all_columns = py::len(columns) == 0;
    if (technique.equal(py::str("delete"))) {
        const py::object used = all_columns ? py::object(py::none()) : columns;
        if (is_eng(engine_of(a[0]), "SPARK")) return without_gaps(spark_without_category_gaps(a[0], used), used);
        return without_gaps(a[0], used);
    }
    const bool custom_fill_of = technique.equal(py::str("custom"));
    const py::object fill = custom_fill_of ? custom_fill(custom) : py::object(py::none());
    if (!all_columns) {
        if (const auto positions = own_positions(a[0], columns)) {
            const py::object engine = engine_of(a[0]);
            return fill_in_place(a[0], *positions, [&](const py::object& column) {
                return custom_fill_of ? filled_as_twin(column, fill)
                                      : filled_column(engine, column_twin(column), technique, column);
            });
        }
    }
    const bool dask_fill = custom_fill_of && instance_of(a[0], "dask.dataframe", "DataFrame");
    py::object df = dask_fill ? frame_for_fill(a[0], all_columns ? py::object(a[0].attr("columns")) : columns, fill)
                              : step_frame(a[0], all_columns ? py::object(py::none()) : columns);
    if (custom_fill_of && is_eng(engine_of(df), "SPARK")) {
        if (all_columns) return spark_filled_frame(df, df.attr("columns"), fill);
        const py::object filled = spark_filled_frame(df, columns, fill);
        for (py::handle column : columns) a[0][column] = filled[column];
        return a[0];
    }
    if (custom_fill_of) {
        if (all_columns) return fill_gaps(df, fill);
        a[0][columns] = fill_gaps(df[columns], fill);
        return a[0];
    }
    // Every fill is found before any column changes: a failing one leaves the frame as it was.
    const py::object engine = engine_of(df);
    std::vector<std::pair<py::object, py::object>> filled;
    for (py::handle column : columns)
        filled.emplace_back(py::reinterpret_borrow<py::object>(column), filled_column(engine, df[column], technique));
    for (const auto& [column, values] : filled) a[0][column] = values;
    return a[0];
}

// The column family of a dtype and the conversion of a stored value to it.
enum class Family { floating, integer, boolean, other };

Family family_of(py::handle dtype) {
    py::module_ np = py::module_::import("numpy");
    py::module_ builtins = py::module_::import("builtins");
    auto any_of = [&](std::initializer_list<py::object> types) {
        for (const py::object& type : types)
            if (dtype.equal(type)) return true;
        return false;
    };
    if (any_of({builtins.attr("float"), np.attr("double"), np.attr("longdouble")})) return Family::floating;
    if (any_of({builtins.attr("int"), np.attr("int_"), np.attr("int8"), np.attr("int16"), np.attr("int32"),
                np.attr("int64"), np.attr("uint"), np.attr("uint8"), np.attr("uint16"), np.attr("uint32"),
                np.attr("uint64")}))
        return Family::integer;
    if (any_of({builtins.attr("bool")})) return Family::boolean;
    return Family::other;
}

py::object as_family(Family family, const py::object& value) {
    if (value.is_none()) return value;
    py::module_ builtins = py::module_::import("builtins");
    switch (family) {
        case Family::floating: return builtins.attr("float")(value);
        case Family::integer: return builtins.attr("int")(value);
        case Family::boolean: {
            py::object lower = value.attr("lower")();
            return py::bool_(!(lower.equal(py::str("false")) || lower.equal(py::str("0"))));
        }
        case Family::other: break;
    }
    return value;
}

// A column with `old_value` replaced by `new_value`, both of the column's
// family already: `values` as the step reads the column, or on pandas,
// where it is None, `own`, the column as stored, read only where the
// replacement cannot keep its dtype.
py::object replaced(const py::object& df, const py::object& own, py::object values, const py::object& old_value,
                    const py::object& new_value) {
    if (old_value.is_none()) return values.is_none() ? filled_as_twin(own, new_value) : fill_gaps(values, new_value);
    if (new_value.is_none()) {
        py::object engine = engine_of(df);
        // pandas-on-Spark would store NaN in a text column as the text "NaN".
        bool null = is_eng(engine, "RAPIDS") || is_eng(engine, "RAPIDS_DASK") || is_eng(engine, "SPARK");
        py::object missing = null ? py::object(py::none()) : py::object(py::module_::import("numpy").attr("nan"));
        if (values.is_none()) return replaced_as_twin(own, old_value, missing);
        // A gap among whole numbers makes them float64, among truth values
        // objects, as pandas' replace makes them; Dask's meta would keep the
        // dtype, and each partition would fail to cast back to it, or turn
        // the gap True.
        const char kind = py::str(values.attr("dtype").attr("kind")).cast<std::string>()[0];
        if (kind == 'i' || kind == 'u') values = values.attr("astype")("float64");
        if (kind == 'b') values = values.attr("astype")("object");
        return as_meta(replace_values(values, old_value, missing));
    }
    if (values.is_none()) return replaced_as_twin(own, old_value, new_value);
    return as_meta(replace_values(values, old_value, new_value));
}

py::object update_values(Args& a) {
    py::object& df = a[0];
    py::object column = param(a[1], "COLUMN_NAME");
    py::object old_value = param(a[1], "OLD_VALUE");
    py::object new_value = param(a[1], "NEW_VALUE");
    // A pandas column whose twin's dtype shows without reading it.
    if (const auto at = own_position(df, column)) {
        const py::object own = column_at(df, *at);
        const py::object dtype = twin_dtype(own);
        if (!dtype.is_none()) {
            Family family = family_of(dtype);
            old_value = as_family(family, old_value);
            new_value = as_family(family, new_value);
            put_column(df, *at, replaced(df, own, py::none(), old_value, new_value));
            return df;
        }
    }
    // A Dask column takes its family from the meta, as a pandas one from its
    // twin: a partition reads truth values as objects, which would leave a
    // "true" a text.  A column of texts takes a text for a text, or for its
    // gaps, as it is stored, as a pandas one does, without reading each
    // partition's texts as objects.
    py::object family_dtype = py::none();
    if (instance_of(df, "dask.dataframe", "DataFrame")) {
        const py::object meta = df.attr("_meta");
        const auto at = own_position(meta, column);
        const py::object meta_column = at ? column_at(meta, *at) : py::object(py::none());
        if (at) family_dtype = twin_dtype(meta_column);
        if (at && instance_of(meta_column.attr("dtype"), "pandas", "StringDtype")) {
            const bool text_fill = old_value.is_none() && PyUnicode_Check(new_value.ptr());
            const py::object stored = text_fill ? py::object(df[column].attr("fillna")(new_value))
                                                : replaced_as_stored(df[column], old_value, new_value);
            if (!stored.is_none()) {
                df[column] = stored;
                return df;
            }
        }
    }
    py::object values = step_column(df, column);
    Family family = family_of(family_dtype.is_none() ? py::object(values.attr("dtype")) : family_dtype);
    old_value = as_family(family, old_value);
    new_value = as_family(family, new_value);
    df[column] = replaced(df, py::none(), values, old_value, new_value);
    return df;
}

}  // namespace

void add_missing_steps(ClassBuilder& cls) {
    cls.static_method(runner_fn("_step_handle_missing"), handle_missing);
    cls.static_method(Fn("_step_node_handle_missing_infer").arg("df", "AllEngineTypes").arg("step", "Step"), [](Args&) -> py::object {
        raise(PyExc_SystemError, "Handling missing values using AI (infer) requires a Worker");
    });
    cls.static_method(runner_fn("_step_update_values"), update_values);
}

}  // namespace hlv::tableops
