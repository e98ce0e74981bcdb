#include "tableops/step_reading.hpp"

#include "common/numpy_reading.hpp"
#include "common/object_fills.hpp"
#include "common/pyutil.hpp"
#include "tableops/spark_reading.hpp"

#include <cmath>
#include <set>
#include <string>

namespace hlv::tableops {

namespace {

using namespace pybind11::literals;

py::object numpy(const char* name) { return import_attr("numpy", name); }

enum class Road { pandas, partition };

// A column as the road reads it.  A partition's column takes the dtype its
// empty slice reads as, where integers are float64 and truth values objects
// (see the header), so that every partition matches the meta.
py::object column_read(const py::object& column, Road road) {
    const py::object read = numpy_reading(column, GapIntegers::floats_when_exact);
    if (road == Road::pandas) return read;
    py::object dtype = numpy_reading(column.attr("iloc")[py::slice(0, 0, 1)]).attr("dtype");
    const char kind = py::str(dtype.attr("kind")).cast<std::string>()[0];
    if (kind == 'i' || kind == 'u') dtype = numpy("dtype")("float64");
    if (kind == 'b') dtype = numpy("dtype")("object");
    return read.attr("astype")(dtype, "copy"_a = false);
}

// Whether `values`, the reading of a column whose array is `source`, is an
// array of its own: NumPy's, owning its memory and writable, not the very
// buffer `source` holds (a reading without gaps may hand that over).  Such
// a reading goes into a frame as it is; any other is copied, so that a step
// writing into its frame never writes into the caller's.
bool own_array(const py::object& values, const py::object& source) {
    if (!instance_of(values, "numpy", "ndarray")) return false;
    const py::object flags = values.attr("flags");
    if (!flags.attr("owndata").cast<bool>() || !flags.attr("writeable").cast<bool>()) return false;
    // A NumPy-backed array holds its values as `_ndarray`, a masked one as
    // `_data`; pyarrow's arrays hold none (their `_data` is a deprecated
    // name of their pyarrow array, which warns).
    if (py::getattr(source, "_ndarray", py::none()).is(values)) return false;
    return has_attr(source, "_pa_array") || !py::getattr(source, "_data", py::none()).is(values);
}

// `frame` (pandas) with the named columns of an extension dtype read.
py::object frame_read(py::handle frame, py::handle columns, Road road) {
    py::object read = py::reinterpret_borrow<py::object>(frame);
    const py::object names = frame.attr("columns");
    const py::list dtypes = frame.attr("dtypes").attr("tolist")();
    const py::object iloc = frame.attr("iloc");
    const py::slice all{py::none(), py::none(), py::none()};
    bool copied = false;
    for (std::size_t at = 0; at < dtypes.size(); ++at) {
        if (numpy_dtype(dtypes[at])) continue;
        if (!columns.is_none() && !columns.contains(names[py::int_(at)])) continue;
        if (!copied) read = read.attr("copy")("deep"_a = false);
        copied = true;
        const py::object column = iloc[py::make_tuple(all, at)];
        const py::object values = column_read(column, road);
        if (own_array(values.attr("_values"), column.attr("array")))
            put_column(read, static_cast<Py_ssize_t>(at), values);
        else
            read.attr("isetitem")(at, values);
    }
    return read;
}

// One Dask partition read, by the names of its columns to read, so that it
// pickles as those.
class StepReading {
public:
    explicit StepReading(py::object columns) : columns_(std::move(columns)) {}
    py::object operator()(py::handle part) const { return frame_read(part, columns_, Road::partition); }
    const py::object& columns() const { return columns_; }

private:
    py::object columns_;
};

// One Dask partition cast to the meta's dtypes (a dtype, or a map of them).
class AsMeta {
public:
    explicit AsMeta(py::object dtypes) : dtypes_(std::move(dtypes)) {}
    py::object operator()(py::handle part) const { return part.attr("astype")(dtypes_); }
    const py::object& dtypes() const { return dtypes_; }

private:
    py::object dtypes_;
};

// One Dask partition's gaps filled, or one value of it replaced, as
// object_fills.hpp does it: pandas' own fillna and replace would make the
// whole numbers of an object partition floats where it holds a decimal.
class FillGaps {
public:
    explicit FillGaps(py::object fill) : fill_(std::move(fill)) {}
    py::object operator()(py::handle part) const { return gaps_filled(py::reinterpret_borrow<py::object>(part), fill_); }
    const py::object& fill() const { return fill_; }

private:
    py::object fill_;
};

class ReplaceValues {
public:
    ReplaceValues(py::object old_value, py::object new_value)
        : old_(std::move(old_value)), new_(std::move(new_value)) {}
    py::object operator()(py::handle part) const {
        return values_replaced(py::reinterpret_borrow<py::object>(part), old_, new_, false);
    }
    py::tuple state() const { return py::make_tuple(old_, new_); }

private:
    py::object old_, new_;
};

bool is_dask(py::handle x) {
    return instance_of(x, "dask.dataframe", "DataFrame") || instance_of(x, "dask.dataframe", "Series");
}

py::object dask_read(py::handle df, py::handle columns) {
    const py::object meta = df.attr("_meta");
    const py::object read_meta = frame_read(meta, columns, Road::partition);
    if (read_meta.is(meta)) return py::reinterpret_borrow<py::object>(df);
    return df.attr("map_partitions")(StepReading(py::reinterpret_borrow<py::object>(columns)), "meta"_a = read_meta);
}

// The columns of the pandas frame `df` named in `columns`, in their order,
// by position: a label that several columns share names all of them.  The
// frame itself where `columns` is None.
py::object used_columns(py::handle df, py::handle columns) {
    if (columns.is_none()) return py::reinterpret_borrow<py::object>(df);
    const py::list names = df.attr("columns").attr("tolist")();
    py::list at;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (columns.contains(names[i])) at.append(i);
    const py::slice all{py::none(), py::none(), py::none()};
    return df.attr("iloc")[py::make_tuple(all, at)];
}

// A name no column of `df` has.
py::str free_name(py::handle df) {
    const py::object names = df.attr("columns");
    std::string name = "__hlv_row";
    while (names.contains(py::str(name))) name += "_";
    return py::str(name);
}

// Whether every method works on Python ints, and one of them sums.
bool sums_exactly(py::handle methods) {
    static const std::set<std::string> exact = {"sum", "mean", "std", "min", "max", "count", "nunique",
                                                "first", "last", "size"};
    py::list listed;
    if (py::isinstance<py::str>(methods)) listed.append(methods);
    else if (py::isinstance<py::list>(methods) || py::isinstance<py::tuple>(methods)) listed = py::list(py::reinterpret_borrow<py::object>(methods));
    bool sums = false;
    for (py::handle method : listed) {
        if (!py::isinstance<py::str>(method) || !exact.count(method.cast<std::string>())) return false;
        sums = sums || method.cast<std::string>() == "sum";
    }
    return sums;
}

// Whether a sum of `column`'s values could pass the limit of its integer dtype.
bool may_wrap(const py::object& column) {
    const py::object dtype = column.attr("dtype");
    const std::string kind = py::str(dtype.attr("kind"));
    if ((kind != "i" && kind != "u") || py::len(column) < 2) return false;
    const py::object abs = import_attr("builtins", "abs");
    const py::object lo = abs(py::int_(column.attr("min")())), hi = abs(py::int_(column.attr("max")()));
    const py::object widest = lo > hi ? lo : hi;
    const py::object limit = py::int_(numpy("iinfo")(dtype).attr("max"));
    return widest * py::int_(py::len(column)) > limit;
}

// `value` as the extension dtype `dtype` holds it, where it holds it exactly:
// a text in pandas' texts; a number but NaN in a dtype of numbers, a whole
// number in one of whole numbers (-0.0 is no whole number: its sign would be
// lost).  None otherwise.
py::object own_value(const py::object& dtype, py::handle value) {
    PyObject* v = value.ptr();
    if (numpy_dtype(dtype)) return py::none();
    if (instance_of(dtype, "pandas", "StringDtype"))
        return PyUnicode_Check(v) ? py::reinterpret_borrow<py::object>(value) : py::object(py::none());
    if (PyBool_Check(v) || !(PyLong_Check(v) || PyFloat_Check(v)) || !has_attr(dtype, "numpy_dtype"))
        return py::none();
    const py::object counterpart = dtype.attr("numpy_dtype");
    const char kind = py::str(counterpart.attr("kind")).cast<std::string>()[0];
    const auto itemsize = counterpart.attr("itemsize").cast<std::size_t>();
    const double d = PyFloat_Check(v) ? PyFloat_AS_DOUBLE(v) : PyLong_AsDouble(v);
    if (d == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
        PyErr_Clear();
        if (kind == 'f') return py::none();
    }
    const py::object same = py::reinterpret_borrow<py::object>(value);
    if (kind == 'f') {
        // A whole number is held where the double is that number, not a
        // neighbour, and given as that double: pyarrow takes no whole number
        // past 2**53 for a double.
        const bool exact = !std::isnan(d) && (PyFloat_Check(v) || same.equal(py::float_(d)));
        if (!exact || (itemsize == 4 && static_cast<double>(static_cast<float>(d)) != d)) return py::none();
        return itemsize == 4 || itemsize == 8 ? py::object(py::float_(d)) : py::object(py::none());
    }
    if (kind != 'i' && kind != 'u') return py::none();
    py::object whole = same;
    if (PyFloat_Check(v)) {
        if (!std::isfinite(d) || d != std::floor(d) || (d == 0.0 && std::signbit(d))) return py::none();
        whole = py::reinterpret_steal<py::object>(PyLong_FromDouble(d));
    }
    const py::object limits = numpy("iinfo")(counterpart);
    const bool fits = py::int_(limits.attr("min")) <= whole && whole <= py::int_(limits.attr("max"));
    return fits ? whole : py::object(py::none());
}

// Whether a column of an extension dtype, without a gap, holds NaN as a
// value: the twin reads it as a gap, and fills it.  (NumPy's max passes NaN
// on, and reads the column where it stands.)
bool holds_nan(const py::object& column) {
    const py::object dtype = column.attr("dtype");
    if (!has_attr(dtype, "numpy_dtype") || py::len(column) == 0) return false;
    const py::object counterpart = dtype.attr("numpy_dtype");
    if (!py::str(counterpart.attr("kind")).equal(py::str("f"))) return false;
    return numpy("isnan")(column.attr("to_numpy")("dtype"_a = counterpart).attr("max")()).cast<bool>();
}

bool has_gaps(const py::object& column) { return column.attr("array").attr("_hasna").cast<bool>(); }

// Whether a column of the pandas frame `df` named in `columns` (any where
// None) is of an extension dtype.
bool extension_among(py::handle df, py::handle columns) {
    const py::list names = df.attr("columns").attr("tolist")();
    const py::list dtypes = df.attr("dtypes").attr("tolist")();
    for (std::size_t at = 0; at < dtypes.size(); ++at)
        if (!numpy_dtype(dtypes[at]) && (columns.is_none() || columns.contains(names[at]))) return true;
    return false;
}

py::object dropped(const py::object& frame, const py::object& columns) {
    return columns.is_none() ? frame.attr("dropna")() : frame.attr("dropna")("subset"_a = columns);
}

// The rows of a pandas frame without a gap where its twin has none: a NaN
// inside a pyarrow or nullable double is a gap, which their own dropna keeps.
py::object pandas_without_gaps(const py::object& df, const py::object& columns) {
    if (!extension_among(df, columns)) return dropped(df, columns);
    return rows_as_in_twin(df, columns, [&](const py::object& kept) { return dropped(kept, columns); });
}

// One Dask partition without its rows of gaps, by the columns it tests.
class WithoutGaps {
public:
    explicit WithoutGaps(py::object columns) : columns_(std::move(columns)) {}
    py::object operator()(py::handle part) const {
        return pandas_without_gaps(py::reinterpret_borrow<py::object>(part), columns_);
    }
    const py::object& columns() const { return columns_; }

private:
    py::object columns_;
};

}  // namespace

std::optional<Py_ssize_t> own_position(py::handle frame, py::handle label) {
    if (!instance_of(frame, "pandas", "DataFrame")) return std::nullopt;
    const py::object at = py::reinterpret_steal<py::object>(
        PyObject_CallMethod(frame.attr("columns").ptr(), "get_loc", "O", label.ptr()));
    // A missing label, or one pandas cannot look up, is the step's own look-up
    // to report; an interrupt goes on.
    if (!at) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
        PyErr_Clear();
        return std::nullopt;
    }
    if (!PyLong_CheckExact(at.ptr())) return std::nullopt;
    return at.cast<Py_ssize_t>();
}

py::object column_at(py::handle frame, Py_ssize_t at) {
    const py::slice all{py::none(), py::none(), py::none()};
    return frame.attr("iloc")[py::make_tuple(all, at)];
}

void put_column(py::handle frame, Py_ssize_t at, py::handle column) {
    frame.attr("_iset_item_mgr")(at, column.attr("_values"), "inplace"_a = false);
}

py::object column_twin(const py::object& column) { return column_read(column, Road::pandas); }

py::object twin_dtype(const py::object& column) {
    const py::object dtype = column.attr("dtype");
    if (numpy_dtype(dtype)) return dtype;
    if (instance_of(dtype, "pandas", "StringDtype")) return numpy("dtype")("object");
    if (instance_of(dtype, "pandas", "CategoricalDtype") || !has_attr(dtype, "numpy_dtype")) return py::none();
    const py::object counterpart = dtype.attr("numpy_dtype");
    const char kind = py::str(counterpart.attr("kind")).cast<std::string>()[0];
    if (kind == 'f') return numpy("dtype")("float64");
    if (kind != 'i' && kind != 'u') return py::none();
    if (!has_gaps(column)) {
        // Unsigned numbers past int64 read as objects.
        const bool wide = kind == 'u' && counterpart.attr("itemsize").cast<int>() == 8;
        return wide ? py::object(py::none()) : numpy("dtype")("int64");
    }
    // Beside a gap: float64 where a double holds every one exactly, else
    // objects.  A column of gaps only has no least value: all NaN.
    const py::object least = column.attr("min")();
    if (import_attr("pandas", "isna")(least).cast<bool>()) return numpy("dtype")("float64");
    const py::int_ exact(1LL << 53);
    const bool floats = py::int_(least) >= -exact && py::int_(column.attr("max")()) <= exact;
    return floats ? numpy("dtype")("float64") : py::object(py::none());
}

py::object filled_as_twin(const py::object& column, py::handle fill, py::object twin) {
    // A NaN fills nothing (a statistic of a column without a value is one):
    // the column stays as it is, of its own dtype.
    if (PyFloat_Check(fill.ptr()) && std::isnan(PyFloat_AS_DOUBLE(fill.ptr()))) return column;
    const py::object own = own_value(column.attr("dtype"), fill);
    if (!own.is_none()) {
        const py::object filled = has_gaps(column) ? column.attr("fillna")("value"_a = own) : column;
        if (!holds_nan(filled)) return filled;
    }
    if (twin.is_none()) twin = column_twin(column);
    return gaps_filled(twin, py::reinterpret_borrow<py::object>(fill));
}

py::object replaced_as_stored(const py::object& column, py::handle old_value, py::handle new_value) {
    const py::object dtype = column.attr("dtype");
    const py::object old_own = own_value(dtype, old_value), new_own = own_value(dtype, new_value);
    if (old_own.is_none() || new_own.is_none()) return py::none();
    return column.attr("replace")(old_own, new_own);
}

py::object replaced_as_twin(const py::object& column, py::handle old_value, py::handle new_value) {
    const py::object stored = replaced_as_stored(column, old_value, new_value);
    if (!stored.is_none()) return stored;
    // An old NaN stands for the gaps; where no row of the twin holds the old
    // value (a column without a value among them), nothing changes.
    if (PyFloat_Check(old_value.ptr()) && std::isnan(PyFloat_AS_DOUBLE(old_value.ptr())))
        return filled_as_twin(column, new_value);
    const py::object twin = column_twin(column);
    const bool single = import_attr("pandas.api.types", "is_scalar")(old_value).cast<bool>();
    if (single && !twin.attr("eq")(old_value).attr("any")().cast<bool>()) return column;
    return values_replaced(twin, py::reinterpret_borrow<py::object>(old_value),
                           py::reinterpret_borrow<py::object>(new_value));
}

py::object exact_sums(py::handle frame, py::handle aggregations) {
    py::object out = py::reinterpret_borrow<py::object>(frame);
    if (!instance_of(frame, "pandas", "DataFrame")) return out;
    bool copied = false;
    for (py::handle name : aggregations) {
        if (!frame.attr("columns").contains(name) || !sums_exactly(aggregations[name])) continue;
        const py::object column = frame[name];
        // A name that several columns share is left to pandas.
        if (!instance_of(column, "pandas", "Series") || !may_wrap(column)) continue;
        if (!copied) out = out.attr("copy")("deep"_a = false);
        copied = true;
        out.attr("isetitem")(frame.attr("columns").attr("get_loc")(name), column.attr("astype")("object"));
    }
    return out;
}

py::object step_frame(py::handle df, py::handle columns) {
    if (instance_of(df, "pandas", "DataFrame")) return frame_read(df, columns, Road::pandas);
    if (instance_of(df, "dask.dataframe", "DataFrame")) return dask_read(df, columns);
    if (instance_of(df, "pyspark.pandas", "DataFrame")) return spark_read(df, columns);
    return py::reinterpret_borrow<py::object>(df);
}

py::object step_column(py::handle df, py::handle name) {
    py::list names;
    names.append(name);
    return step_frame(df, names)[name];
}

py::object rows_as_in_twin(py::handle df, py::handle columns,
                           const std::function<py::object(const py::object&)>& select, bool by_position) {
    const py::object used = used_columns(df, columns);
    py::object twin = frame_read(used, py::none(), Road::pandas);
    // Columns as NumPy holds them already: the selection is the library's own.
    if (twin.is(used) && !by_position) return select(py::reinterpret_borrow<py::object>(df));
    if (twin.is(used)) twin = twin.attr("copy")("deep"_a = false);
    const py::str row = free_name(df);
    twin.attr("insert")(py::len(twin.attr("columns")), row, numpy("arange")(py::len(twin)));
    const py::object picked = select(twin);
    return df.attr("take")(picked[row].attr("to_numpy")());
}

py::object without_gaps(py::handle df, py::handle columns) {
    const py::object frame = py::reinterpret_borrow<py::object>(df), used = py::reinterpret_borrow<py::object>(columns);
    if (instance_of(df, "pandas", "DataFrame")) return pandas_without_gaps(frame, used);
    if (instance_of(df, "dask.dataframe", "DataFrame") && instance_of(df.attr("_meta"), "pandas", "DataFrame") &&
        extension_among(df.attr("_meta"), columns))
        return frame.attr("map_partitions")(WithoutGaps(used), "meta"_a = df.attr("_meta"));
    return dropped(frame, used);
}

py::list label_list(py::handle columns) {
    if (py::isinstance<py::list>(columns) || py::isinstance<py::tuple>(columns))
        return py::list(py::reinterpret_borrow<py::object>(columns));
    py::list one;
    one.append(columns);
    return one;
}

py::object as_meta(py::handle x) {
    if (!is_dask(x)) return py::reinterpret_borrow<py::object>(x);
    const py::object meta = x.attr("_meta");
    const bool frame = instance_of(meta, "pandas", "DataFrame");
    py::object dtypes = frame ? meta.attr("dtypes").attr("to_dict")() : py::object(meta.attr("dtype"));
    return x.attr("map_partitions")(AsMeta(dtypes), "meta"_a = meta);
}

py::object replace_values(py::handle values, py::handle old_value, py::handle new_value) {
    const py::object given = py::reinterpret_borrow<py::object>(values);
    const py::object old_one = py::reinterpret_borrow<py::object>(old_value);
    const py::object new_one = py::reinterpret_borrow<py::object>(new_value);
    if (!is_dask(values)) return values_replaced(given, old_one, new_one);
    if (!py::str(values.attr("dtype")).equal(py::str("object"))) return values.attr("replace")(old_value, new_value);
    return values.attr("map_partitions")(ReplaceValues(old_one, new_one), "meta"_a = values.attr("_meta"));
}

py::object frame_for_fill(py::handle df, py::handle names, py::handle fill) {
    const py::object meta = df.attr("_meta");
    py::list read;
    for (py::handle name : names) {
        const py::object column = meta[name];
        if (instance_of(column, "pandas", "Series")) {
            const py::object dtype = column.attr("dtype");
            const py::object counterpart = py::getattr(dtype, "numpy_dtype", py::none());
            const char kind = counterpart.is_none() ? 0 : py::str(counterpart.attr("kind")).cast<std::string>()[0];
            const bool whole = (kind == 'i' || kind == 'u') && !numpy_dtype(dtype);
            if (whole && !own_value(dtype, fill).is_none()) continue;
        }
        read.append(name);
    }
    return step_frame(df, read);
}

py::object fill_gaps(py::handle values, py::handle fill) {
    const py::object fill_value = py::reinterpret_borrow<py::object>(fill);
    if (!is_dask(values)) return gaps_filled(py::reinterpret_borrow<py::object>(values), fill_value);
    // A lazy statistic of the column is of the column's own kind.
    if (import_attr("dask", "is_dask_collection")(fill).cast<bool>())
        return as_meta(values.attr("fillna")("value"_a = fill));
    // A gap of each column's dtype, as one row of the meta shows it, filled
    // as pandas fills it: objects where the fill changes the row's dtype.
    // The gap follows a value of the column's own, as rows hold it: pandas
    // fills dates by a number as objects, which a lone gap would narrow to
    // the number's dtype (and warn that it will stop doing so).
    const py::object meta = values.attr("_meta");
    const py::object gap = import_attr("pandas", "concat")(
        py::make_tuple(values.attr("_meta_nonempty").attr("iloc")[py::slice(0, 1, 1)], meta.attr("reindex")(py::make_tuple(0))));
    const py::object filled = gaps_filled(gap, fill_value);
    const py::object objects = numpy("dtype")("object");
    py::object held;
    if (instance_of(meta, "pandas", "DataFrame"))
        held = meta.attr("dtypes").attr("where")(filled.attr("dtypes").attr("eq")(gap.attr("dtypes")), objects)
                   .attr("to_dict")();
    else
        held = py::object(filled.attr("dtype")).equal(gap.attr("dtype")) ? py::object(meta.attr("dtype")) : objects;
    const py::object read = values.attr("astype")(held);
    return as_meta(read.attr("map_partitions")(FillGaps(fill_value), "meta"_a = read.attr("_meta")));
}

void add_step_reading(py::module_& m) {
    py::class_<FillGaps>(m, "_FillGaps")
        .def("__call__", &FillGaps::operator())
        .def(py::pickle([](const FillGaps& f) { return py::make_tuple(f.fill()); },
                        [](const py::tuple& t) { return FillGaps(t[0]); }));
    py::class_<ReplaceValues>(m, "_ReplaceValues")
        .def("__call__", &ReplaceValues::operator())
        .def(py::pickle([](const ReplaceValues& r) { return r.state(); },
                        [](const py::tuple& t) { return ReplaceValues(t[0], t[1]); }));
    py::class_<AsMeta>(m, "_AsMeta")
        .def("__call__", &AsMeta::operator())
        .def(py::pickle([](const AsMeta& c) { return py::make_tuple(c.dtypes()); },
                        [](const py::tuple& t) { return AsMeta(t[0]); }));
    py::class_<StepReading>(m, "_StepReading")
        .def("__call__", &StepReading::operator())
        .def(py::pickle([](const StepReading& r) { return py::make_tuple(r.columns()); },
                        [](const py::tuple& t) { return StepReading(t[0]); }));
    py::class_<WithoutGaps>(m, "_WithoutGaps")
        .def("__call__", &WithoutGaps::operator())
        .def(py::pickle([](const WithoutGaps& w) { return py::make_tuple(w.columns()); },
                        [](const py::tuple& t) { return WithoutGaps(t[0]); }));
}

}  // namespace hlv::tableops
