#include "common/numpy_reading.hpp"

#include "common/pyutil.hpp"
#include "common/whole_numbers.hpp"

namespace hlv {

namespace {

using namespace pybind11::literals;

py::object numpy(const char* name) { return import_attr("numpy", name); }

// `data` as objects, None at the gaps.
py::object objects(const py::object& data, const py::object& gaps) {
    py::object out = data.attr("astype")(numpy("object_"));
    if (!gaps.is_none()) out[gaps] = py::none();
    return out;
}

// Whether every whole number of `data` is exact in a double.
bool exact_in_double(const py::object& data) {
    constexpr long long exact = 1LL << 53;
    if (py::len(data) == 0) return true;
    const py::object low = data.attr("__ge__")(py::int_(-exact));
    const py::object high = data.attr("__le__")(py::int_(exact));
    return py::object(low.attr("__and__")(high).attr("all")()).cast<bool>();
}

// Whole numbers, with gaps where `gaps` (a bool array) is true, or none
// where it is None; `data` holds some number in each gap.  With gaps they
// stay whole numbers (Python ints beside None): as floats they would change
// kind, and lose digits past 2**53, only because another row is missing.
py::object integers(const py::object& data, const py::object& gaps, GapIntegers held) {
    if (!gaps.is_none()) {
        if (held == GapIntegers::floats_when_exact && exact_in_double(data)) {
            py::object out = data.attr("astype")(numpy("float64"));
            out[gaps] = numpy("nan");
            return out;
        }
        return objects(data, gaps);
    }
    const bool past_int64 = py::len(data) > 0 && py::str(data.attr("dtype").attr("kind")).equal(py::str("u")) &&
                            py::object(data.attr("max")()) > py::int_(std::numeric_limits<long long>::max());
    return past_int64 ? objects(data, gaps) : data.attr("astype")(numpy("int64"));
}

// The gaps of an array as a bool array, or None where it has none.
py::object gaps_of(const py::object& mask) {
    return py::object(mask.attr("any")()).cast<bool>() ? mask : py::none();
}

// pyarrow's time stamps and dates as datetime64 of `counterpart`, NaT for a
// gap, read from the integers they are stored as.  A zoned stamp's integers
// count from UTC whatever its zone, which only changes how it is shown:
// pandas' own cast to a zoned dtype boxes every value.
py::object arrow_times(const py::object& values, const py::object& counterpart) {
    const py::object stored = import_attr("pyarrow", "array")(values);
    const py::object type = stored.attr("type");
    const py::object int64 = import_attr("pyarrow", "int64")();
    // A date32 is stored as days, in 32 bits.
    const bool days = import_attr("pyarrow.types", "is_date32")(type).cast<bool>();
    py::object ticks = days ? stored.attr("cast")(import_attr("pyarrow", "int32")()).attr("cast")(int64)
                            : stored.attr("cast")(int64);
    ticks = import_attr("pyarrow.compute", "fill_null")(ticks, py::int_(std::numeric_limits<long long>::min()));
    // A NumPy array of its own: pyarrow may hand over its buffer, read-only.
    py::object times = ticks.attr("to_numpy")("zero_copy_only"_a = false);
    if (!times.attr("flags").attr("writeable").cast<bool>()) times = times.attr("copy")();
    times = days ? times.attr("view")("M8[D]").attr("astype")(counterpart) : times.attr("view")(counterpart);
    const py::object zone = py::getattr(type, "tz", py::none());
    if (zone.is_none()) return times;
    return import_attr("pandas", "array")(times).attr("tz_localize")("UTC").attr("tz_convert")(zone);
}

// An array of a dtype with a NumPy counterpart (nullable, pyarrow, NumPy's own
// in an extension array), read by the kind of that counterpart.
py::object by_kind(const py::object& values, GapIntegers held) {
    const py::object dtype = values.attr("dtype");
    const py::object counterpart = dtype.attr("numpy_dtype");
    const char kind = py::str(counterpart.attr("kind")).cast<std::string>()[0];
    const py::object gaps = gaps_of(values.attr("isna")());
    switch (kind) {
    case 'i':
    case 'u': return integers(values.attr("to_numpy")("dtype"_a = counterpart, "na_value"_a = 0), gaps, held);
    case 'b': {
        py::object data = values.attr("to_numpy")("dtype"_a = counterpart, "na_value"_a = false);
        return gaps.is_none() ? data : objects(data, gaps);
    }
    case 'f': return values.attr("to_numpy")("dtype"_a = numpy("float64"), "na_value"_a = numpy("nan"));
    case 'M': return arrow_times(values, counterpart);
    case 'm': return values.attr("astype")(counterpart);
    default: return values.attr("to_numpy")("dtype"_a = numpy("object_"), "na_value"_a = py::none());
    }
}

py::object values_of(const py::object& values, GapIntegers held);

// A category's values: its categories read as NumPy holds them, taken by
// the codes; a code of -1 is a gap.
py::object categories_taken(const py::object& values, GapIntegers held) {
    const py::object categories = values.attr("categories");
    const py::object codes = values.attr("codes");
    const py::object kept = values_of(categories.attr("array"), held);
    const py::object gaps = gaps_of(codes.attr("__lt__")(0));
    if (gaps.is_none()) return kept.attr("take")(codes);
    if (py::len(kept) == 0) return numpy("full")(py::len(codes), py::none(), "dtype"_a = numpy("object_"));
    // A gap's code takes some category; the gaps are set afterwards.
    const py::object data = kept.attr("take")(codes);
    const char kind = py::str(kept.attr("dtype").attr("kind")).cast<std::string>()[0];
    if (kind == 'i' || kind == 'u') return integers(data, gaps, held);
    if (kind == 'b' || kind == 'O') return objects(data, gaps);
    return import_attr("pandas.api.extensions", "take")(kept, codes, "allow_fill"_a = true);
}

// The values of a pandas array as NumPy holds them (see the header).
py::object values_of(const py::object& values, GapIntegers held) {
    const py::object dtype = values.attr("dtype");
    if (numpy_dtype(dtype)) {
        // NumPy's own values in pandas' wrapper are its ndarray; a zoned
        // date-time array stays as it is.
        if (instance_of(dtype, "numpy", "dtype")) return values.attr("to_numpy")();
        return values;
    }
    if (instance_of(dtype, "pandas", "CategoricalDtype")) return categories_taken(values, held);
    if (has_attr(dtype, "numpy_dtype")) return by_kind(values, held);
    // Texts are objects: read once, not first with pd.NA for their gaps.
    if (instance_of(dtype, "pandas", "StringDtype"))
        return values.attr("to_numpy")("dtype"_a = numpy("object_"), "na_value"_a = py::none());
    // Any other extension dtype (sparse, periods ...): its NumPy array where
    // that is of a dtype of its own, else objects with None.
    py::object plain = values.attr("to_numpy")();
    if (!py::str(plain.attr("dtype").attr("kind")).equal(py::str("O"))) return plain;
    return values.attr("to_numpy")("dtype"_a = numpy("object_"), "na_value"_a = py::none());
}

// Whether the column `key` of `frame` is one NumPy column.  A plain frame
// answers from its blocks: df[key] would box a Series, which the assignment
// of the step's result then drops from pandas' cache again.
bool plain_column(py::handle frame, py::handle key) {
    if (py::type::of(frame).is(import_attr("pandas", "DataFrame"))) {
        // A name it cannot place (missing, repeated) takes the general look-up below.
        const py::object at = py::reinterpret_steal<py::object>(
            PyObject_CallMethod(frame.attr("columns").ptr(), "get_loc", "O", key.ptr()));
        if (at && PyLong_CheckExact(at.ptr())) return numpy_dtype(frame.attr("_mgr").attr("iget_values")(at).attr("dtype"));
        PyErr_Clear();
    }
    PyObject* got = PyObject_GetItem(frame.ptr(), key.ptr());
    if (!got) {
        // A name that is not there is the reader's own look-up to report.
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw py::error_already_set();
        PyErr_Clear();
        return true;
    }
    const py::object column = py::reinterpret_steal<py::object>(got);
    return instance_of(column, "pandas", "Series") && numpy_dtype(column.attr("dtype"));
}

}  // namespace

bool numpy_dtype(py::handle dtype) {
    return instance_of(dtype, "numpy", "dtype") || instance_of(dtype, "pandas", "DatetimeTZDtype");
}

py::object numpy_reading(py::handle x, GapIntegers held) {
    const py::object value = py::reinterpret_borrow<py::object>(x);
    PyObject* o = x.ptr();
    if (o == Py_None || PyLong_Check(o) || PyFloat_Check(o) || PyUnicode_Check(o)) return value;
    const bool series = instance_of(x, "pandas", "Series");
    if (!series && !instance_of(x, "pandas.api.extensions", "ExtensionArray")) return value;
    if (numpy_dtype(x.attr("dtype"))) return value;
    if (!series) return values_of(value, held);
    return import_attr("pandas", "Series")(values_of(x.attr("array"), held), "index"_a = x.attr("index"),
                                           "name"_a = x.attr("name"), "copy"_a = false);
}

py::object numpy_frame(py::handle frame, const std::vector<py::object>& keys) {
    py::object read = py::reinterpret_borrow<py::object>(frame);
    if (keys.empty() || !instance_of(frame, "pandas", "DataFrame")) return read;
    bool copied = false;
    for (const py::object& key : keys) {
        if (plain_column(frame, key)) continue;
        // Every column of that name, where names repeat.
        py::list named;
        named.append(key);
        for (py::handle position : frame.attr("columns").attr("get_indexer_for")(named)) {
            if (py::reinterpret_borrow<py::object>(position) < py::int_(0)) continue;
            const py::object column =
                frame.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), position)];
            if (numpy_dtype(column.attr("dtype"))) continue;
            if (!copied) read = read.attr("copy")("deep"_a = false);
            copied = true;
            read.attr("isetitem")(position, values_of(column.attr("array"), GapIntegers::objects));
        }
    }
    return read;
}

namespace {

// A Python int past the float range, where pandas' inference of a column
// fails with an OverflowError of its own instead of keeping objects.
bool past_float_range(PyObject* v) {
    if (!PyLong_Check(v)) return false;
    if (PyLong_AsDouble(v) != -1.0 || !PyErr_Occurred()) return false;
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
    PyErr_Clear();
    return true;
}

}  // namespace

py::object column_of_values(const py::list& values, py::handle index) {
    if (auto whole = whole_values(values, index)) return *whole;
    const py::object series = import_attr("pandas", "Series");
    for (py::handle v : values)
        if (past_float_range(v.ptr())) return series(values, "index"_a = index, "dtype"_a = "object");
    py::object column = series(values, "index"_a = index);
    if (py::str(column.attr("dtype")).cast<std::string>() != "float64") return column;
    for (py::handle v : values)
        if (whole_number(v.ptr())) return series(values, "index"_a = index, "dtype"_a = "object");
    return column;
}

}  // namespace hlv
