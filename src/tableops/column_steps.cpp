// Delete, rename and retype columns.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "tableops/mistakes.hpp"
#include "tableops/runner.hpp"
#include "tableops/step_reading.hpp"

namespace hlv::tableops {

namespace {

py::object delete_columns(Args& a) {
    return a[0].attr("drop")(py::arg("columns") = column_list(a[0], a[1], "COLUMN_LIST"));
}

// A rename of a column the frame lacks would rename nothing and report
// success: it fails naming the column.
py::object renamed(py::handle df, const py::object& columns) {
    check_columns_present(df, columns);
    return df.attr("rename")(py::arg("columns") = columns);
}

py::object rename_column(Args& a) {
    py::object from = param(a[1], "FROM_COLUMN_NAME");
    py::object to = param(a[1], "TO_COLUMN_NAME");
    py::dict columns;
    columns[from] = to;
    return renamed(a[0], columns);
}

py::object rename_columns(Args& a) { return renamed(a[0], param(a[1], "COLUMNS_DICT")); }

// The data-frame library of the engine, by module name.
py::module_ frame_library(py::handle engine) {
    const std::pair<const char*, const char*> libraries[] = {
        {"PANDAS", "pandas"}, {"DASK", "dask.dataframe"}, {"RAPIDS", "cudf"},
        {"RAPIDS_DASK", "dask_cudf"}, {"SPARK", "pyspark.pandas"},
    };
    for (const auto& [member, module] : libraries)
        if (is_eng(engine, member)) return py::module_::import(module);
    raise(PyExc_AttributeError, "Unsupported engine type " + py::str(engine).cast<std::string>());
}

bool is_word(py::handle word, const char* a, const char* b = nullptr) {
    return word.equal(py::str(a)) || (b != nullptr && word.equal(py::str(b)));
}

// Dask and pandas-on-Spark take the dtype alone; the others also `copy` and
// `errors`, so a column they cannot convert comes back unchanged.
py::object as_type_word(py::handle column, const char* dtype, py::handle engine) {
    if (is_eng(engine, "DASK") || is_eng(engine, "SPARK")) return column.attr("astype")(dtype);
    return column.attr("astype")(dtype, py::arg("copy") = true, py::arg("errors") = "ignore");
}

// The text form of every value; a missing value stays missing rather than
// becoming the text "nan" or "None".
py::object as_text(py::handle column, py::handle engine) {
    return as_type_word(column, "str", engine).attr("where")(column.attr("notnull")(), py::none());
}

// The truth of every value.  Dask holds text in its string dtype, whose
// missing value has no truth; pandas' text column holds None there, which is
// false, as the empty text is.
py::object as_boolean(py::handle column, py::handle engine) {
    py::object values = py::reinterpret_borrow<py::object>(column);
    if (is_eng(engine, "DASK") && py::isinstance(column.attr("dtype"), hlv::import_attr("pandas", "StringDtype")))
        values = values.attr("where")(column.attr("notnull")(), "");
    return as_type_word(values, "bool", engine);
}

enum class Conversion { text, integer, decimal, date_time, boolean };

// The conversion a type word names; the word is looked at before the column,
// so an unknown word is refused whatever the frame holds.
Conversion conversion_of(py::handle word) {
    if (is_word(word, "Text", "String")) return Conversion::text;
    if (is_word(word, "Integer")) return Conversion::integer;
    if (is_word(word, "Decimal", "Double")) return Conversion::decimal;
    if (is_word(word, "Date Time", "DateTime")) return Conversion::date_time;
    if (is_word(word, "Boolean")) return Conversion::boolean;
    py::object message = py::str("Unknown data type %s ").attr("__mod__")(word);
    raise(PyExc_AttributeError, message.cast<std::string>());
}

py::object converted(py::module_& library, py::handle column, Conversion conversion, py::handle engine) {
    switch (conversion) {
        case Conversion::text: return as_text(column, engine);
        case Conversion::integer: return column.attr("astype")(py::module_::import("builtins").attr("int"));
        case Conversion::decimal: return library.attr("to_numeric")(column);
        case Conversion::date_time: return library.attr("to_datetime")(column, py::arg("errors") = "coerce");
        case Conversion::boolean: break;
    }
    return as_boolean(column, engine);
}

// The values whose text a "Text" conversion gives.  A whole number's text is
// its digits: integers of an extension dtype are read as the ints they hold,
// where the NumPy reading of a column with a gap would give "1.0".
py::object text_source(py::handle df, py::handle column) {
    const py::object values = df[column];
    const py::object dtype = values.attr("dtype");
    const bool numpy_dtype = py::isinstance(dtype, import_attr("numpy", "dtype"));
    if (!numpy_dtype && import_attr("pandas.api.types", "is_integer_dtype")(dtype).cast<bool>())
        return values.attr("astype")("object");
    return step_column(df, column);
}

py::object change_column_type(Args& a) {
    py::object& df = a[0];
    py::object engine = engine_of(df);
    py::object column = param(a[1], "COLUMN_NAME");
    py::object word = param(a[1], "COLUMN_TYPE");
    py::module_ library = frame_library(engine);
    Conversion conversion = conversion_of(word);
    const py::object values = conversion == Conversion::text ? text_source(df, column) : step_column(df, column);
    df[column] = converted(library, values, conversion, engine);
    return df;
}

}  // namespace

void add_column_steps(ClassBuilder& cls) {
    cls.static_method(runner_fn("_step_delete_columns"), delete_columns);
    cls.static_method(runner_fn("_step_rename_column"), rename_column);
    cls.static_method(runner_fn("_step_rename_columns"), rename_columns);
    cls.static_method(runner_fn("_step_change_column_type"), change_column_type);
}

}  // namespace hlv::tableops
