#include "tableops/sort_key.hpp"

#include "common/numpy_reading.hpp"
#include "common/pyutil.hpp"
#include "tableops/stable_order.hpp"

#include <string>

namespace hlv::tableops {

namespace {

using namespace pybind11::literals;

py::object numpy(const char* name) { return import_attr("numpy", name); }

// Whether pyarrow's stable sort, nulls last, orders the values of `dtype`
// as their twin: texts, and truth values (which it counts, faster than they
// are read out of their bits).
bool arrow_sorted(const py::object& dtype) {
    if (instance_of(dtype, "pandas", "StringDtype"))
        return py::str(dtype.attr("storage")).cast<std::string>().rfind("pyarrow", 0) == 0;
    if (!instance_of(dtype, "pandas", "ArrowDtype")) return false;
    const py::object stored = dtype.attr("pyarrow_dtype");
    return import_attr("pyarrow.types", "is_string")(stored).cast<bool>() ||
           import_attr("pyarrow.types", "is_large_string")(stored).cast<bool>() ||
           import_attr("pyarrow.types", "is_boolean")(stored).cast<bool>();
}

py::object arrow_order(const py::object& column, bool ascending) {
    const py::object order = import_attr("pyarrow.compute", "array_sort_indices")(
        import_attr("pyarrow", "array")(column.attr("array")), "order"_a = ascending ? "ascending" : "descending",
        "null_placement"_a = "at_end");
    return order.attr("to_numpy")("zero_copy_only"_a = false).attr("astype")(numpy("intp"));
}

// The kind of the NumPy counterpart of a nullable or pyarrow dtype of
// numbers or truth values; 0 for any other dtype.
char masked_kind(const py::object& dtype) {
    if (numpy_dtype(dtype) || instance_of(dtype, "pandas", "CategoricalDtype") || !has_attr(dtype, "numpy_dtype"))
        return 0;
    const char kind = py::str(dtype.attr("numpy_dtype").attr("kind")).cast<std::string>()[0];
    return std::string("iufb").find(kind) == std::string::npos ? 0 : kind;
}

py::object category_order(const py::object& array, bool ascending);

py::object column_order(const py::object& column, bool ascending) {
    const py::object dtype = column.attr("dtype");
    if (instance_of(dtype, "pandas", "CategoricalDtype")) return category_order(column.attr("array"), ascending);
    if (arrow_sorted(dtype)) return arrow_order(column, ascending);
    if (const char kind = masked_kind(dtype)) {
        const py::object filler = kind == 'b' ? py::object(py::bool_(false)) : py::object(py::int_(0));
        const py::object values = column.attr("to_numpy")("dtype"_a = dtype.attr("numpy_dtype"), "na_value"_a = filler);
        return stable_order(values, ascending, column.attr("isna")().attr("to_numpy")());
    }
    const py::object twin = numpy_reading(column, GapIntegers::floats_when_exact);
    const py::object read = twin.attr("dtype");
    // A zoned time's order is its instant's.
    if (instance_of(read, "pandas", "DatetimeTZDtype"))
        return stable_order(twin.attr("array").attr("asi8").attr("view")("M8[ns]"), ascending);
    return py::isinstance<py::dtype>(read) ? stable_order(twin.attr("to_numpy")(), ascending) : py::object(py::none());
}

// The positions of the categories `categories` (an Index) in their values'
// ascending order; None where that is not ordered here.  Texts held as
// objects are few, and sorted by NumPy.
py::object categories_order(const py::object& categories) {
    const py::object values = categories.attr("to_numpy")();
    if (py::str(values.attr("dtype").attr("kind")).equal(py::str("O"))) {
        const bool texts = import_attr("pandas.api.types", "infer_dtype")(values, "skipna"_a = false).equal(py::str("string"));
        return texts ? py::object(values.attr("argsort")("kind"_a = "stable")) : py::object(py::none());
    }
    return column_order(import_attr("pandas", "Series")(categories.attr("array")), true);
}

// A category ordered by its values: each row by its value's rank, a code
// of -1 a gap.  The categories are distinct values, so no two share a rank.
py::object category_order(const py::object& array, bool ascending) {
    const py::object by_value = categories_order(array.attr("categories"));
    if (by_value.is_none()) return by_value;
    const py::object count = py::int_(py::len(by_value));
    py::object ranks = numpy("empty")(count, "dtype"_a = numpy("intp"));
    ranks[by_value] = numpy("arange")(count);
    const py::object codes = array.attr("codes");
    const py::object gaps = codes.attr("__lt__")(0);
    // A gap's code takes some rank, which its flag overrides.
    const py::object keys = py::len(by_value) ? ranks.attr("take")(codes.attr("clip")(0))
                                              : numpy("zeros")(py::len(codes), "dtype"_a = numpy("intp"));
    return stable_order(keys, ascending, gaps);
}

}  // namespace

py::object key_order(const py::object& column, bool ascending) { return column_order(column, ascending); }

}  // namespace hlv::tableops
