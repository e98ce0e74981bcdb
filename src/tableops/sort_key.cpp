#include "tableops/sort_key.hpp"

#include "common/numpy_reading.hpp"
#include "common/pyutil.hpp"
#include "tableops/stable_order.hpp"

#include <string>

namespace hlv::tableops {

namespace {

using namespace pybind11::literals;

py::object numpy(const char* name) { return import_attr("numpy", name); }

char kind_of(const py::object& dtype) { return py::str(dtype.attr("kind")).cast<std::string>()[0]; }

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

py::object arrow_order(const py::object& stored, bool ascending) {
    const py::object order = import_attr("pyarrow.compute", "array_sort_indices")(
        stored, "order"_a = ascending ? "ascending" : "descending", "null_placement"_a = "at_end");
    return order.attr("to_numpy")("zero_copy_only"_a = false).attr("astype")(numpy("intp"));
}

// Objects as pyarrow's texts, their gaps (None, NaN, pd.NA) as nulls; None
// where one is no text UTF-8 can hold.
py::object texts_stored(const py::object& column) {
    try {
        return import_attr("pyarrow", "array")(column.attr("to_numpy")(), "type"_a = import_attr("pyarrow", "large_string")(),
                                               "from_pandas"_a = true);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_UnicodeEncodeError)) throw;
        return py::none();
    }
}

// Whether `dtype`, of a nullable or pyarrow column, is of numbers or truth
// values whose NumPy counterpart the radix order takes.
bool masked(const py::object& dtype) {
    if (numpy_dtype(dtype) || instance_of(dtype, "pandas", "CategoricalDtype") || !has_attr(dtype, "numpy_dtype"))
        return false;
    const py::object counterpart = dtype.attr("numpy_dtype");
    return std::string("iufb").find(kind_of(counterpart)) != std::string::npos && ordered_natively(counterpart);
}

// Whether the twin of a column of `dtype` is of a NumPy dtype ordered
// natively, or zoned: NumPy's own, and pyarrow's times.
bool twin_ordered(const py::object& dtype) {
    if (instance_of(dtype, "pandas", "DatetimeTZDtype")) return true;
    if (instance_of(dtype, "numpy", "dtype")) return ordered_natively(dtype);
    if (!instance_of(dtype, "pandas", "ArrowDtype")) return false;
    const char kind = kind_of(dtype.attr("numpy_dtype"));
    return kind == 'M' || kind == 'm';
}

bool all_texts(const py::object& column) {
    return import_attr("pandas.api.types", "infer_dtype")(column, "skipna"_a = true).equal(py::str("string"));
}

py::object category_order(const py::object& array, bool ascending);

py::object twin_order(const py::object& column, bool ascending) {
    const py::object twin = numpy_reading(column, GapIntegers::floats_when_exact);
    // A zoned time's order is its instant's.
    if (instance_of(twin.attr("dtype"), "pandas", "DatetimeTZDtype"))
        return stable_order(twin.attr("array").attr("asi8").attr("view")("M8[ns]"), ascending);
    return stable_order(twin.attr("to_numpy")(), ascending);
}

py::object masked_order(const py::object& column, bool ascending) {
    const py::object counterpart = column.attr("dtype").attr("numpy_dtype");
    const py::object filler = kind_of(counterpart) == 'b' ? py::object(py::bool_(false)) : py::object(py::int_(0));
    const py::object values = column.attr("to_numpy")("dtype"_a = counterpart, "na_value"_a = filler);
    return stable_order(values, ascending, column.attr("isna")().attr("to_numpy")());
}

// The categories of `array` (a Categorical) as a column.
py::object categories_of(const py::object& array) {
    return import_attr("pandas", "Series")(array.attr("categories").attr("array"));
}

// Whether the categories of `array` are objects, all texts: NumPy sorts
// those, as pandas keeps them sorted, which its stable sort (a timsort)
// finds in one pass.
bool text_categories(const py::object& array) {
    const py::object values = array.attr("categories").attr("to_numpy")();
    return kind_of(values.attr("dtype")) == 'O' && all_texts(values);
}

// A category ordered by its values: each row by its value's rank, a code
// of -1 a gap.  The categories are distinct values, so no two share a rank.
py::object category_order(const py::object& array, bool ascending) {
    py::object by_value;
    if (text_categories(array)) {
        by_value = array.attr("categories").attr("to_numpy")().attr("argsort")("kind"_a = "stable");
    } else {
        const py::object categories = categories_of(array);
        by_value = key_order(categories, *key_road(categories), true);
    }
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

std::optional<KeyRoad> key_road(const py::object& column) {
    const py::object dtype = column.attr("dtype");
    if (instance_of(dtype, "pandas", "CategoricalDtype")) {
        const py::object array = column.attr("array");
        if (!text_categories(array) && !key_road(categories_of(array))) return std::nullopt;
        return KeyRoad::category;
    }
    if (arrow_sorted(dtype)) return KeyRoad::arrow;
    if (masked(dtype)) return KeyRoad::masked;
    if (instance_of(dtype, "numpy", "dtype") && kind_of(dtype) == 'O')
        return all_texts(column) ? std::optional<KeyRoad>(KeyRoad::object_texts) : std::nullopt;
    return twin_ordered(dtype) ? std::optional<KeyRoad>(KeyRoad::twin) : std::nullopt;
}

py::object key_order(const py::object& column, KeyRoad road, bool ascending) {
    switch (road) {
    case KeyRoad::category: return category_order(column.attr("array"), ascending);
    case KeyRoad::arrow: return arrow_order(import_attr("pyarrow", "array")(column.attr("array")), ascending);
    case KeyRoad::masked: return masked_order(column, ascending);
    case KeyRoad::object_texts: {
        const py::object stored = texts_stored(column);
        return stored.is_none() ? stored : arrow_order(stored, ascending);
    }
    case KeyRoad::twin: break;
    }
    return twin_order(column, ascending);
}

}  // namespace hlv::tableops
