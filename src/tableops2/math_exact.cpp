// Integer columns without wrapping (math_exact.hpp).
#include "tableops2/math_exact.hpp"

#include "common/whole_numbers.hpp"
#include "tableops2/math_support.hpp"

#include <pybind11/numpy.h>

#include <climits>
#include <numeric>
#include <vector>

namespace hlv::tableops2 {

namespace {

using namespace pybind11::literals;

using Ints = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// What one element's exact answer is to an int64 column.
enum class Fit { int64, none, wide };  // none: a division by zero

inline std::uint64_t magnitude(std::int64_t x) {
    return x < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(x) : static_cast<std::uint64_t>(x);
}

inline Fit fits(bool overflowed) { return overflowed ? Fit::wide : Fit::int64; }

inline Fit power(std::int64_t base, std::int64_t exponent, std::int64_t& r) {
    if (exponent < 0) return Fit::wide;  // a float: the row form's
    std::int64_t acc = 1;
    while (exponent) {
        if ((exponent & 1) && __builtin_mul_overflow(acc, base, &acc)) return Fit::wide;
        exponent >>= 1;
        if (exponent && __builtin_mul_overflow(base, base, &base)) return Fit::wide;
    }
    r = acc;
    return Fit::int64;
}

// QUOTIENT's whole part, toward zero.
inline Fit quotient(std::int64_t x, std::int64_t y, std::int64_t& r) {
    if (y == 0) return Fit::none;
    if (x == INT64_MIN && y == -1) return Fit::wide;
    r = x / y;
    return Fit::int64;
}

// The interpreter's remainder: the sign of the divisor.
inline Fit remainder(std::int64_t x, std::int64_t y, std::int64_t& r) {
    if (y == 0) return Fit::none;
    r = y == -1 ? 0 : x % y;
    if (r != 0 && ((r < 0) != (y < 0))) r += y;
    return Fit::int64;
}

inline Fit as_int64(unsigned __int128 v, std::int64_t& r) {
    if (v > static_cast<unsigned __int128>(INT64_MAX)) return Fit::wide;
    r = static_cast<std::int64_t>(v);
    return Fit::int64;
}

inline Fit gcd(std::int64_t x, std::int64_t y, std::int64_t& r) { return as_int64(std::gcd(magnitude(x), magnitude(y)), r); }

inline Fit lcm(std::int64_t x, std::int64_t y, std::int64_t& r) {
    const std::uint64_t a = magnitude(x), b = magnitude(y);
    if (a == 0 || b == 0) return r = 0, Fit::int64;
    return as_int64(static_cast<unsigned __int128>(a / std::gcd(a, b)) * b, r);
}

template <typename Op>
Fit pair_loop(const std::int64_t* x, bool x_one, const std::int64_t* y, bool y_one, std::int64_t* out,
              std::uint8_t* none, py::ssize_t n, Op op) {
    Fit worst = Fit::int64;
    for (py::ssize_t i = 0; i < n; ++i) {
        const Fit f = op(x[x_one ? 0 : i], y[y_one ? 0 : i], out[i]);
        if (f == Fit::wide) return f;
        none[i] = f == Fit::none;
        if (f == Fit::none) worst = f;
    }
    return worst;
}

Fit run_pair(IntOp op, const std::int64_t* x, bool x_one, const std::int64_t* y, bool y_one, std::int64_t* out,
             std::uint8_t* none, py::ssize_t n) {
    switch (op) {
    case IntOp::add:
        return pair_loop(x, x_one, y, y_one, out, none, n,
                         [](std::int64_t a, std::int64_t b, std::int64_t& r) { return fits(__builtin_add_overflow(a, b, &r)); });
    case IntOp::subtract:
        return pair_loop(x, x_one, y, y_one, out, none, n,
                         [](std::int64_t a, std::int64_t b, std::int64_t& r) { return fits(__builtin_sub_overflow(a, b, &r)); });
    case IntOp::multiply:
        return pair_loop(x, x_one, y, y_one, out, none, n,
                         [](std::int64_t a, std::int64_t b, std::int64_t& r) { return fits(__builtin_mul_overflow(a, b, &r)); });
    case IntOp::power: return pair_loop(x, x_one, y, y_one, out, none, n, power);
    case IntOp::quotient: return pair_loop(x, x_one, y, y_one, out, none, n, quotient);
    case IntOp::remainder: return pair_loop(x, x_one, y, y_one, out, none, n, remainder);
    case IntOp::gcd: return pair_loop(x, x_one, y, y_one, out, none, n, gcd);
    case IntOp::lcm: return pair_loop(x, x_one, y, y_one, out, none, n, lcm);
    }
    return Fit::wide;
}

bool is_array(py::handle x) { return py::hasattr(x, "dtype") && py::hasattr(x, "ndim"); }

bool is_column_value(py::handle x) { return is_array(x) && py::int_(x.attr("ndim")).cast<long>() == 1; }

// The int64 values of an integral argument; nothing past int64.
std::optional<Ints> int64_of(py::handle x) {
    if (PyLong_Check(x.ptr())) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(x.ptr(), &overflow);
        if (overflow) return std::nullopt;
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        Ints one(1);
        *one.mutable_data() = v;
        return one;
    }
    const py::object values = module("numpy").attr("asarray")(x);
    return Ints(py::int_(values.attr("ndim")).cast<long>() == 0 ? values.attr("reshape")(-1) : values);
}

// Where ints and NaN share a column, float64 holds them exactly up to 2 ** 53.
constexpr std::int64_t exact_in_float = std::int64_t(1) << 53;

// The answers of `values` (an object array) in the compactest dtype that holds them.
py::object settle(const py::object& values) {
    if (!is_array(values)) return values;
    const py::object flat = values.attr("ravel")();
    bool ints = true, numbers = true;
    for (py::handle v : flat) {
        PyObject* o = v.ptr();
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
    if (!integral(a) || !integral(b) || !(is_column_value(a) || is_column_value(b))) return std::nullopt;
    const auto x = int64_of(a), y = int64_of(b);
    if (!x || !y || x->ndim() != 1 || y->ndim() != 1) return by_elements(row, a, b);
    const py::ssize_t nx = x->size(), ny = y->size();
    if (nx != ny && nx != 1 && ny != 1) return std::nullopt;
    const py::ssize_t n = std::max(nx, ny);
    Ints out(n);
    std::vector<std::uint8_t> none(static_cast<std::size_t>(n));
    Fit fit;
    {
        const std::int64_t *xd = x->data(), *yd = y->data();
        std::int64_t* od = out.mutable_data();
        py::gil_scoped_release released;
        fit = run_pair(op, xd, nx == 1, yd, ny == 1, od, none.data(), n);
    }
    if (fit == Fit::wide) return by_elements(row, a, b);
    if (fit == Fit::int64) return like(column_of(a, b), out);
    // No answer for a zero divisor: a gap there, beside the other rows' whole numbers.
    py::array_t<bool> gaps(n);
    for (py::ssize_t i = 0; i < n; ++i) gaps.mutable_at(i) = none[i] != 0;
    return hlv::ints_with_gaps(like(column_of(a, b), out), gaps);
}

std::optional<py::object> exact_one(IntOp1 op, RowFn1 row, py::handle a) {
    if (!integral(a) || !is_column_value(a)) return std::nullopt;
    const Ints x = *int64_of(a);
    const py::ssize_t n = x.size();
    Ints out(n);
    bool wide = false;
    {
        const std::int64_t* xd = x.data();
        std::int64_t* od = out.mutable_data();
        py::gil_scoped_release released;
        for (py::ssize_t i = 0; i < n && !wide; ++i) {
            const std::int64_t v = xd[i];
            if (op == IntOp1::square) wide = __builtin_mul_overflow(v, v, &od[i]);
            else if (v == INT64_MIN) wide = true;
            else od[i] = op == IntOp1::negative || v < 0 ? -v : v;
        }
    }
    if (wide) return by_elements(row, a);
    return like(a, out);
}

std::optional<py::object> exact_fold(bool product, const py::tuple& args, Py_ssize_t rows) {
    std::vector<Ints> values;
    bool column = false;
    for (py::handle v : args) {
        if (!integral(v)) return std::nullopt;
        column = column || is_column_value(v);
        auto ints = int64_of(v);
        if (!ints || ints->ndim() != 1 || (ints->size() != 1 && ints->size() != rows)) return std::nullopt;
        values.push_back(std::move(*ints));
    }
    if (!column) return std::nullopt;
    Ints out(rows);
    std::int64_t* od = out.mutable_data();
    bool wide = false;
    for (py::ssize_t i = 0; i < rows && !wide; ++i) {
        std::int64_t acc = product ? 1 : 0;
        for (const Ints& v : values) {
            const std::int64_t x = v.data()[v.size() == 1 ? 0 : i];
            wide = wide || (product ? __builtin_mul_overflow(acc, x, &acc) : __builtin_add_overflow(acc, x, &acc));
        }
        od[i] = acc;
    }
    if (!wide) return py::object(out);
    // Past int64: the interpreter's exact ints, row by row.
    py::list exact(rows);
    for (py::ssize_t i = 0; i < rows; ++i) {
        py::object acc = num(product ? 1 : 0);
        for (const Ints& v : values) {
            const py::object x = own(PyLong_FromLongLong(v.data()[v.size() == 1 ? 0 : i]));
            acc = own(product ? PyNumber_Multiply(acc.ptr(), x.ptr()) : PyNumber_Add(acc.ptr(), x.ptr()));
        }
        PyList_SET_ITEM(exact.ptr(), i, acc.release().ptr());
    }
    return settle(module("numpy").attr("array")(exact, "dtype"_a = "object"));
}

}  // namespace hlv::tableops2
