/*
 * Fills a pandas-on-Spark column by sorting the fill value and the column's Spark type into kinds
 * and comparing the two. Matching kinds go to the column's own fillna, while a text meant for a
 * time column is first read by pandas on a one-row sample and then put in as a literal. A pairing
 * that remains returns the column unchanged if it has no gaps and raises if it has. The frame
 * version gathers the filled columns first and then assigns them to a copy.
 */
#include "tableops/spark_fill.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"

#include <vector>

namespace hlv::tableops {

namespace {

using namespace pybind11::literals;

enum class Kind { number, text, time, other };

Kind kind_of(py::handle data_type) {
    const auto is = [&](const char* type) { return instance_of(data_type, "pyspark.sql.types", type); };
    if (is("NumericType")) return Kind::number;
    if (is("StringType")) return Kind::text;
    if (is("TimestampType") || is("TimestampNTZType")) return Kind::time;
    return Kind::other;
}

// The time stamp pandas makes of the text `fill` in a gap of `dtype`: None
// where pandas keeps the gap, a gap where it reads the text as no time.
py::object time_of(py::handle dtype, py::handle fill) {
    py::module_ pd = py::module_::import("pandas");
    const py::object gap = pd.attr("Series")(py::make_tuple(pd.attr("NaT")), "dtype"_a = dtype);
    const py::object filled = gap.attr("fillna")(fill);
    // A changed dtype means the text did not become a time of this dtype; None sends the caller on
    // to the gap test and the error.
    if (!py::object(filled.attr("dtype")).equal(dtype)) return py::none();
    return filled.attr("iloc")[py::int_(0)];
}

}  // namespace

py::object spark_filled(py::handle values, py::handle fill) {
    // Python's bool is a subclass of int, so True would pass PyLong_Check; excluded here, it
    // counts as neither kind and goes to fillna.
    const bool number = (PyLong_Check(fill.ptr()) || PyFloat_Check(fill.ptr())) && !PyBool_Check(fill.ptr());
    const bool text = PyUnicode_Check(fill.ptr());
    const py::object data_type = values.attr("spark").attr("data_type");
    const Kind kind = kind_of(data_type);
    if ((!number && !text) || (number && kind == Kind::number) || (text && kind == Kind::text))
        return values.attr("fillna")("value"_a = fill);
    if (text && kind == Kind::time) {
        const py::object time = time_of(values.attr("dtype"), fill);
        if (!time.is_none()) {
            if (py::bool_(import_attr("pandas", "isna")(time))) return py::reinterpret_borrow<py::object>(values);
            const py::object stamp = import_attr("pyspark.sql.functions", "lit")(time.attr("to_pydatetime")());
            return values.attr("spark").attr("transform")(py::cpp_function([stamp](const py::object& column) {
                // coalesce keeps the column's own value and takes the stamp only at a null.
                return import_attr("pyspark.sql.functions", "coalesce")(column, stamp);
            }));
        }
    }
    // pandas' answer would mix kinds in one column; a column without gaps stays as it is.
    if (!py::bool_(values.attr("hasnans"))) return py::reinterpret_borrow<py::object>(values);
    // For example, 0 on a string column with a gap arrives here with number true and kind text,
    // and the message ends in "holds no number".
    raise(PyExc_TypeError, "cannot fill the gaps of column " + py::repr(values.attr("name")).cast<std::string>() +
                               " with " + py::repr(fill).cast<std::string>() + " on Spark: a Spark column of type " +
                               data_type.attr("simpleString")().cast<std::string>() + " holds no " +
                               (number ? "number" : "text"));
}

py::object spark_filled_frame(py::handle df, py::handle columns, py::handle fill) {
    std::vector<std::pair<py::object, py::object>> filled;
    for (py::handle column : columns)
        filled.emplace_back(py::reinterpret_borrow<py::object>(column), spark_filled(df[column], fill));
    py::object out = df.attr("copy")();
    // Each fill was computed from df, not from out, so a name listed twice is not filled on top of
    // its first result.
    for (const auto& [column, values] : filled) out[column] = values;
    return out;
}

}  // namespace hlv::tableops
