// Integer columns without wrapping (math_exact.hpp).
#include "tableops2/math_exact.hpp"

#include "common/native_array.hpp"
#include "common/whole_numbers.hpp"
#include "tableops2/math_support.hpp"

#include <pybind11/numpy.h>

#include <vector>

namespace hlv::tableops2 {

namespace {

using namespace pybind11::literals;

using Ints = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// NumPy scalars carry dtype and ndim too, so np.int64(3) passes here with ndim 0; is_column_value
// tells it from a column.
bool is_array(py::handle x) { return py::hasattr(x, "dtype") && py::hasattr(x, "ndim"); }

bool is_column_value(py::handle x) { return is_array(x) && py::int_(x.attr("ndim")).cast<long>() == 1; }

// The int64 values of an integral argument; nothing past int64.
std::optional<Ints> int64_of(py::handle x) {
    if (PyLong_Check(x.ptr())) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(x.ptr(), &overflow);
        // Exact_pair answers this with the row form, while exact_fold gives nothing.
        if (overflow) return std::nullopt;
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        Ints one(1);
        *one.mutable_data() = v;
        return one;
    }
    const py::object values = module("numpy").attr("asarray")(x);
    // A 0-d array becomes one element, so the callers can treat it like a plain int, by its size.
    return Ints(py::int_(values.attr("ndim")).cast<long>() == 0 ? values.attr("reshape")(-1) : values);
}

// Where ints and NaN share a column, float64 holds them exactly up to 2 ** 53.
constexpr std::int64_t exact_in_float = std::int64_t(1) << 53;

// The answers of `values` (an object array) in the compactest dtype that holds them.
py::object settle(const py::object& values) {
    // A frompyfunc call on two scalars returns the bare answer, not an array.
    if (!is_array(values)) return values;
    const py::object flat = values.attr("ravel")();
    // ints: no float met yet. numbers: each int so far lies within 2 ** 53 either way. [1, 2.5]
    // ends as float64, [2 ** 53 + 1, 3] as int64, and [2 ** 53 + 1, nan] stays objects.
    bool ints = true, numbers = true;
    for (py::handle v : flat) {
        PyObject* o = v.ptr();
        // bool is a subclass of int, so without the second test True would settle as 1; a truth
        // value keeps the column as objects.
        if (PyLong_Check(o) && !PyBool_Check(o)) {
            int overflow = 0;
            const long long x = PyLong_AsLongLongAndOverflow(o, &overflow);
            if (overflow) return values;
            if (x > exact_in_float || x < -exact_in_float) numbers = false;
        } else if (PyFloat_Check(o)) {
            ints = false;
        } else {
            return values;
        }
    }
    if (ints) return values.attr("astype")("int64");
    return numbers ? py::object(values.attr("astype")("float64")) : values;
}

// The argument whose form the result takes: b only when it alone is a series.
py::handle column_of(py::handle a, py::handle b) { return is_series(a) || !is_series(b) ? a : b; }

}  // namespace

bool local_array(py::handle x) {
    return PyObject_IsInstance(x.ptr(), module("numpy").attr("ndarray").ptr()) == 1 ||
           PyObject_IsInstance(x.ptr(), module("pandas").attr("Series").ptr()) == 1;
}

bool integral(py::handle x) {
    if (PyLong_Check(x.ptr())) return true;
    if (!is_array(x) || !local_array(x)) return false;
    const char k = dtype_kind(x);
    // Unsigned columns stay out, since uint64 reaches past int64.
    return k == 'i' || k == 'b';
}

py::object by_elements(RowFn row, py::handle a, py::handle b) {
    const py::object numpy = module("numpy");
    const py::cpp_function each([row](py::handle x, py::handle y) { return row(x, y); });
    const py::object answers = numpy.attr("frompyfunc")(each, 2, 1)(values_of(numpy, a), values_of(numpy, b));
    return like(column_of(a, b), settle(answers));
}

py::object by_elements(RowFn1 row, py::handle a) {
    const py::object numpy = module("numpy");
    const py::cpp_function each([row](py::handle x) { return row(x); });
    return like(a, settle(numpy.attr("frompyfunc")(each, 1, 1)(values_of(numpy, a))));
}

std::optional<py::object> exact_pair(IntOp op, RowFn row, py::handle a, py::handle b) {
    // Two plain ints are refused as well: at least one side must be one-dimensional.
    if (!integral(a) || !integral(b) || !(is_column_value(a) || is_column_value(b))) return std::nullopt;
    const auto x = int64_of(a), y = int64_of(b);
    // An int past int64, or a two-dimensional partner, has no buffer form here; frompyfunc still
    // broadcasts it.
    if (!x || !y || x->ndim() != 1 || y->ndim() != 1) return by_elements(row, a, b);
    const py::ssize_t n = broadcast_rows(x->size(), y->size());
    if (n < 0) return std::nullopt;
    Ints out(n);
    // One byte per row, nonzero where the row has no answer.
    std::vector<std::uint8_t> none(static_cast<std::size_t>(n));
    Fit fit;
    {
        const Ints64 xs = elements_of<std::int64_t>(*x), ys = elements_of<std::int64_t>(*y);
        std::int64_t* od = out.mutable_data();
        // The kernel touches only raw buffers, so the pointers are taken before the release, and
        // the block ends before Python objects are needed again.
        py::gil_scoped_release released;
        fit = run_pair(op, xs, ys, od, none.data(), n);
    }
    // One row that does not fit discards all of out: [2, 3] to the power 40 is recomputed whole,
    // because 3 ** 40 is past int64.
    if (fit == Fit::wide) return by_elements(row, a, b);
    if (fit == Fit::int64) return like(column_of(a, b), out);
    // No answer for a zero divisor: a gap there, beside the other rows' whole numbers.
    py::array_t<bool> gaps(n);
    for (py::ssize_t i = 0; i < n; ++i) gaps.mutable_at(i) = none[i] != 0;
    return hlv::ints_with_gaps(like(column_of(a, b), out), gaps);
}

std::optional<py::object> exact_one(IntOp1 op, RowFn1 row, py::handle a) {
    if (!integral(a) || !is_column_value(a)) return std::nullopt;
    // The dereference holds because a plain int has no ndim and was refused above, and int64_of
    // always returns a value for arrays.
    const Ints x = *int64_of(a);
    const py::ssize_t n = x.size();
    Ints out(n);
    bool fits;
    {
        const Ints64 xs = elements_of<std::int64_t>(x);
        std::int64_t* od = out.mutable_data();
        py::gil_scoped_release released;
        fits = run_one(op, xs, od, n);
    }
    if (!fits) return by_elements(row, a);
    return like(a, out);
}

std::optional<py::object> exact_fold(bool product, const py::tuple& args, Py_ssize_t rows) {
    // These arrays own the buffers that columns reads below, so they must outlive the last row.
    std::vector<Ints> values;
    bool column = false;
    for (py::handle v : args) {
        if (!integral(v)) return std::nullopt;
        column = column || is_column_value(v);
        auto ints = int64_of(v);
        // Each argument supplies either one value for all rows or exactly one per row.
        if (!ints || ints->ndim() != 1 || (ints->size() != 1 && ints->size() != rows)) return std::nullopt;
        values.push_back(std::move(*ints));
    }
    if (!column) return std::nullopt;
    Ints out(rows);
    std::vector<Ints64> columns;
    for (const Ints& v : values) columns.push_back(elements_of<std::int64_t>(v));
    if (run_fold(product, columns, out.mutable_data(), rows)) return py::object(out);
    // Past int64: the interpreter's exact ints, row by row.
    py::list exact(rows);
    for (py::ssize_t i = 0; i < rows; ++i) {
        // Starts from the neutral value, 1 for a product and 0 for a sum.
        py::object acc = num(product ? 1 : 0);
        for (const Ints64& v : columns) {
            const py::object x = own(PyLong_FromLongLong(v[i]));
            acc = own(product ? PyNumber_Multiply(acc.ptr(), x.ptr()) : PyNumber_Add(acc.ptr(), x.ptr()));
        }
        // PyList_SET_ITEM steals the reference, hence the release.
        PyList_SET_ITEM(exact.ptr(), i, acc.release().ptr());
    }
    // The object dtype keeps NumPy from choosing one itself; settle still returns int64 if every
    // final value fits.
    return settle(module("numpy").attr("array")(exact, "dtype"_a = "object"));
}

}  // namespace hlv::tableops2
