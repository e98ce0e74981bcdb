// Date-time and duration columns of any unit, made what pandas' JSON writer
// turns into the instants they hold.
#include "sheetmgr/json_instants.hpp"

#include "common/pyutil.hpp"
#include "sheetmgr/sheetmgr.hpp"

namespace hlv::sheetmgr {

namespace {

bool text_is(py::handle value, const char* text) { return py::str(value).cast<std::string>() == text; }

// The kind letter of a column's dtype: "M" date-times, "m" durations.
std::string kind_of(py::handle dtype) { return py::str(py::getattr(dtype, "kind", py::str(""))).cast<std::string>(); }

// An Arrow timestamp or duration type; Arrow dates and times the writer
// already writes as they are.
bool arrow_instants(py::handle type) {
    const py::object types = py::module_::import("pyarrow.types");
    return truth(types.attr("is_timestamp")(type)) || truth(types.attr("is_duration")(type));
}

// ISO 8601 texts of a date-time column, None where a value is missing.  They
// carry the unit's own precision and a zoned value its own offset, so that
// years 1 and 9999 stay readable in any zone.
py::object iso_texts(const py::object& values) {
    py::object texts;
    if (values.attr("dt").attr("tz").is_none()) {
        texts = py::module_::import("numpy").attr("datetime_as_string")(values.attr("to_numpy")());
    } else {
        const py::object isna = import_attr("pandas", "isna");
        py::list each;
        for (py::handle value : values) each.append(truth(isna(value)) ? py::none() : value.attr("isoformat")());
        texts = each;
    }
    const py::object column = import_attr("pandas", "Series")(texts, py::arg("index") = values.attr("index"),
                                                              py::arg("dtype") = "object");
    return column.attr("where")(values.attr("notna")(), py::none());
}

// Whole milliseconds of a duration column, missing where a value is, as the
// writer gives them for nanosecond durations.
py::object millisecond_counts(const py::object& values) {
    const py::object ms = values.attr("dt").attr("as_unit")("ms").attr("to_numpy")();
    const py::object counts = import_attr("pandas", "Series")(ms.attr("view")("int64"), py::arg("index") = values.attr("index"),
                                                              py::arg("dtype") = "Int64");
    return counts.attr("mask")(values.attr("isna")());
}

bool instants(py::handle dtype) {
    const std::string kind = kind_of(dtype);
    return kind == "M" || kind == "m";
}

// The date-time or duration column as the writer should see it, or None when
// it is fine as it is: at ns already, or an Arrow date or time.
py::object column_for_json(py::object values) {
    const py::object dtype = values.attr("dtype");
    const bool arrow = instance_of(dtype, "pandas", "ArrowDtype");
    if (arrow && !arrow_instants(dtype.attr("pyarrow_dtype"))) return py::none();
    if (text_is(values.attr("dt").attr("unit"), "ns")) return py::none();
    // The NumPy-backed column of the same unit and zone.
    if (arrow) values = values.attr("astype")(dtype.attr("pyarrow_dtype").attr("to_pandas_dtype")());
    try {
        return values.attr("dt").attr("as_unit")("ns");
    } catch (py::error_already_set& e) {
        // Beyond 1677-09-21 .. 2262-04-11, or 292 years of duration: a reader
        // of epoch milliseconds would make wrapped dates of them.
        if (e.matches(import_attr("pandas.errors", "OutOfBoundsDatetime").ptr())) return iso_texts(values);
        if (e.matches(import_attr("pandas.errors", "OutOfBoundsTimedelta").ptr())) return millisecond_counts(values);
        throw;
    }
}

}  // namespace

py::object frame_for_json(py::handle df) {
    py::object frame = py::reinterpret_borrow<py::object>(df);
    if (!instance_of(df, "pandas", "DataFrame")) return frame;
    py::object out = py::none();
    const py::list dtypes(df.attr("dtypes"));
    const py::object iloc = df.attr("iloc");
    for (std::size_t i = 0; i < dtypes.size(); ++i) {
        if (!instants(dtypes[i])) continue;
        const py::object column = column_for_json(iloc[py::make_tuple(py::slice(py::none(), py::none(), py::none()), i)]);
        if (column.is_none()) continue;
        if (out.is_none()) out = frame.attr("copy")(py::arg("deep") = false);
        out.attr("isetitem")(i, column);
    }
    const py::object index = df.attr("index");
    if (instants(index.attr("dtype"))) {
        const py::object labels = column_for_json(index.attr("to_series")());
        if (!labels.is_none()) {
            if (out.is_none()) out = frame.attr("copy")(py::arg("deep") = false);
            out.attr("index") = import_attr("pandas", "Index")(labels, py::arg("name") = index.attr("name"));
        }
    }
    return out.is_none() ? frame : out;
}

}  // namespace hlv::sheetmgr
