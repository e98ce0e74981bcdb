/*
 * Turns float columns and row-by-row answers that hold whole numbers into integer columns without
 * losing their gaps. The two scanning functions, whole_numbers and whole_values, first look
 * through the values to choose a form, and only then fill it, so input that does not qualify is
 * handed back or refused before anything is built. The fill writes an int64 array and a parallel
 * array of flags, with 0 standing under each gap. Those two are joined as nullable Int64 for a
 * Series, or become objects with NaN for a NumPy array.
 */
#include "common/whole_numbers.hpp"

#include "common/native_array.hpp"
#include "common/pyutil.hpp"

#include <pybind11/numpy.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

namespace hlv {

namespace {

using namespace pybind11::literals;
using Ints = py::array_t<std::int64_t>;
using Flags = py::array_t<bool>;

// 2**63, the first whole float past int64 (and -2**63 the last within it).
constexpr double int64_end = 9223372036854775808.0;

// Takes over a new reference from the C API; a null result means a Python error is already set,
// which is thrown on.
py::object owned(PyObject* p) {
    if (!p) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}

bool pandas_series(py::handle x) {
    const int is = PyObject_IsInstance(x.ptr(), import_attr("pandas", "Series").ptr());
    if (is < 0) throw py::error_already_set();
    return is != 0;
}

py::object series_on(py::handle values, py::handle index, py::handle name) {
    return import_attr("pandas", "Series")(values, "index"_a = index, "name"_a = name, "copy"_a = false);
}

// What one value of a row form is here.
enum class Seen { whole, gap, other };

Seen seen(PyObject* v) {
    if (v == Py_None) return Seen::gap;
    if (whole_number(v)) return Seen::whole;
    if (PyFloat_Check(v)) return std::isnan(PyFloat_AS_DOUBLE(v)) ? Seen::gap : Seen::other;
    if (std::string_view(Py_TYPE(v)->tp_name) == "NAType") return Seen::gap;
    return Seen::other;
}

// A whole number's int64 value; false where it passes int64.
bool as_int64(PyObject* v, std::int64_t& out) {
    // Brings NumPy integers and Python ints to one Python int, so a single conversion serves both.
    const py::object index = owned(PyNumber_Index(v));
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    // -1 is a valid value and also the sign of failure, so only a pending error tells them apart.
    // For 2**63 the call sets `overflow` and no error, and the function returns false.
    if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
    out = x;
    return !overflow;
}

// The answers of a float array, whole numbers as Python ints, infinities and
// the gaps' NaN as they are.
py::list whole_objects(const double* data, py::ssize_t n, py::ssize_t step) {
    py::list out(n);
    // The step is in bytes and may differ from eight, as in a view of every second element, hence
    // the detour through char pointers.
    for (py::ssize_t i = 0; i < n; ++i, data = reinterpret_cast<const double*>(reinterpret_cast<const char*>(data) + step)) {
        const double x = *data;
        // PyLong_FromDouble raises on NaN and infinity, so these stay floats; a finite value
        // converts exactly, however large.
        if (!std::isfinite(x)) out[i] = py::float_(x);
        else out[i] = owned(PyLong_FromDouble(x));
    }
    return out;
}

py::object object_array(const py::list& values) {
    return import_attr("numpy", "array")(values, "dtype"_a = "object");
}

py::object nan() { return py::float_(std::numeric_limits<double>::quiet_NaN()); }

// int64 `data` with gaps where `missing` is true, as a column like `like`:
// Int64 on its index for a Series, objects for an array.
py::object with_gaps(const py::array& data, const py::array& missing, py::handle like) {
    if (!pandas_series(like)) {
        // astype makes a new array, so the caller's int64 data keeps its numbers under the gaps.
        py::object out = data.attr("astype")("object");
        out[missing] = nan();
        return out;
    }
    return series_on(nullable_ints(data, missing), like.attr("index"), like.attr("name"));
}

}  // namespace

bool whole_number(PyObject* v) {
    if (PyBool_Check(v)) return false;
    if (PyLong_Check(v)) return true;
    const std::string_view type = Py_TYPE(v)->tp_name;
    return type.rfind("numpy.int", 0) == 0 || type.rfind("numpy.uint", 0) == 0;
}

py::object nullable_ints(py::handle data, py::handle gaps) {
    return import_attr("pandas.arrays", "IntegerArray")(data, gaps);
}

py::object ints_with_gaps(py::handle column, py::handle gaps) {
    const py::object numpy = import_attr("numpy", "asarray");
    const py::array values = numpy(column);
    const py::array missing = numpy(gaps, "dtype"_a = "bool");
    // Unsigned values past int64 would wrap to negative numbers in the cast below: 2**63 would
    // become -2**63. One such value makes the whole column objects. The size is tested first
    // because max() of an empty array raises.
    if (values.dtype().kind() == 'u' && values.size() > 0 &&
        py::object(values.attr("max")()) > py::int_(std::numeric_limits<std::int64_t>::max())) {
        py::object out = values.attr("astype")("object");
        out[missing] = nan();
        return pandas_series(column) ? series_on(out, column.attr("index"), column.attr("name")) : out;
    }
    return with_gaps(values.attr("astype")("int64"), missing, column);
}

py::object whole_numbers(py::handle column) {
    const py::object given = py::reinterpret_borrow<py::object>(column);
    const py::object dtype = py::getattr(column, "dtype", py::none());
    // pandas' own extension dtypes, Int64 among them, are not NumPy dtypes and leave here
    // unchanged, as do integer and object columns.
    if (!py::isinstance<py::dtype>(dtype) || py::reinterpret_borrow<py::dtype>(dtype).kind() != 'f') return given;
    const bool series = pandas_series(column);
    const py::array values = readable_array(import_attr("numpy", "asarray")(column, "dtype"_a = "float64"));
    if (values.ndim() != 1) return given;
    const py::ssize_t n = values.shape(0), step = values.strides(0);
    const auto at = [&](py::ssize_t i) {
        return *reinterpret_cast<const double*>(static_cast<const char*>(values.data()) + i * step);
    };
    bool gaps = false, wide = false;
    for (py::ssize_t i = 0; i < n; ++i) {
        // NaN and infinities are sorted out before the fraction test, which an infinity would
        // pass. Values outside int64 need no such test, because doubles of that size have no
        // fraction. -2**63 itself still fits, so the lower bound is strict. A single fraction, as
        // in [1.0, 2.5], returns the column untouched.
        const double x = at(i);
        if (std::isnan(x)) gaps = true;
        else if (std::isinf(x) || x >= int64_end || x < -int64_end) wide = true;
        else if (x != std::trunc(x)) return given;
    }
    py::object out;
    // One wide value decides for the whole column, with or without gaps, because the static_cast
    // below is undefined outside int64.
    if (wide) {
        out = object_array(whole_objects(static_cast<const double*>(values.data()), n, step));
    } else {
        Ints data(n);
        Flags missing(n);
        for (py::ssize_t i = 0; i < n; ++i) {
            const double x = at(i);
            missing.mutable_at(i) = std::isnan(x);
            // Casting NaN to an integer is undefined, so a gap gets 0 and its flag. [2021.0, NaN]
            // gives data [2021, 0] and missing [false, true].
            data.mutable_at(i) = std::isnan(x) ? 0 : static_cast<std::int64_t>(x);
        }
        if (gaps) return with_gaps(data, missing, column);
        out = data;
    }
    return series ? series_on(out, column.attr("index"), column.attr("name")) : out;
}

std::optional<py::object> whole_values(const py::list& values, py::handle index) {
    const py::ssize_t n = static_cast<py::ssize_t>(py::len(values));
    bool gaps = false, ints = false, wide = false;
    for (py::ssize_t i = 0; i < n; ++i) {
        PyObject* v = PyList_GET_ITEM(values.ptr(), i);
        const Seen s = seen(v);
        if (s == Seen::other) return std::nullopt;
        gaps = gaps || s == Seen::gap;
        ints = ints || s == Seen::whole;
    }
    // Without a gap, or with nothing but gaps, there is nothing to rescue; an empty list ends here
    // too.
    if (!gaps || !ints) return std::nullopt;
    Ints data(n);
    Flags missing(n);
    // Stops at the first value past int64. The arrays are then only partly filled, which does no
    // harm because the object Series is made from the list itself.
    for (py::ssize_t i = 0; i < n && !wide; ++i) {
        PyObject* v = PyList_GET_ITEM(values.ptr(), i);
        missing.mutable_at(i) = seen(v) == Seen::gap;
        data.mutable_at(i) = 0;
        if (!missing.at(i)) wide = !as_int64(v, data.mutable_at(i));
    }
    if (wide) return import_attr("pandas", "Series")(values, "index"_a = index, "dtype"_a = "object");
    return series_on(nullable_ints(data, missing), index, py::none());
}

}  // namespace hlv
