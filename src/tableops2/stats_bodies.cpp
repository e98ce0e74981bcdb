// Bodies of the statistics formula functions.
//
// Each combines the arguments of one call (one row's values), never a column.
// The values are read in one of four ways: plain (`float()` of each), counting
// (False 0, True 1, an unreadable value 0), skipping (unreadable values left
// out) or raw.  Extremes, means, deviations and the k-th picks run here over
// the read doubles, in Python's own order of operations, so the results are
// the same to the last bit; variance, deviation, mode and harmonic mean go to
// the `statistics` module, percentiles and quartiles to NumPy.
#include "tableops2/bodies.hpp"
#include "tableops2/formula_arrays.hpp"
#include "tableops2/logic_truth.hpp"

#include <cmath>
#include <string_view>

namespace hlv::tableops2 {

namespace {

using namespace pybind11::literals;

enum class Reading { plain, counting, skipping, raw };

// `float(v)`, through the C API only where the type is not exact; a failed
// conversion leaves its error pending and gives nullopt.
std::optional<double> converted(PyObject* o) {
    if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
    if (PyBool_Check(o)) return o == Py_True ? 1.0 : 0.0;
    double x = -1.0;
    if (PyLong_CheckExact(o)) {
        x = PyLong_AsDouble(o);
    } else if (PyObject* f = PyNumber_Float(o)) {
        x = PyFloat_AS_DOUBLE(f);
        Py_DECREF(f);
    }
    if (x == -1.0 && PyErr_Occurred()) return std::nullopt;
    return x;
}

double plain(PyObject* o) {
    const auto x = converted(o);
    if (!x) throw py::error_already_set();
    return *x;
}

// The conversion of the counting and skipping readings: a failure that is an
// Exception is dropped at once, without a C++ exception, since text that is
// no number is common in these rows.
std::optional<double> lenient(PyObject* o) {
    const auto x = converted(o);
    if (!x) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
        PyErr_Clear();
    }
    return x;
}

// One read value; `whole` marks the integer 0 or 1 of the counting reading,
// which the statistics module receives as an int.
struct Read {
    double value;
    bool whole;
};

// Calls `f(Read)` for the values args[from:to] in the given reading (not
// raw).  A missing value of any kind (None, NaN, NaT, pd.NA) is one that does
// not convert: counted 0, or left out.
template <typename F>
void each_read(const VarArgs& args, std::size_t from, std::size_t to, Reading reading, F&& f) {
    args.each(from, to, [&](py::handle value) {
        PyObject* o = value.ptr();
        if (reading == Reading::counting && (o == Py_False || o == Py_True)) return f(Read{o == Py_True ? 1.0 : 0.0, true});
        if (reading == Reading::plain) return f(Read{plain(o), false});
        if (is_missing(o)) {
            if (reading == Reading::counting) f(Read{0.0, true});
            return;
        }
        const auto x = lenient(o);
        if (x) f(Read{*x, false});
        else if (reading == Reading::counting) f(Read{0.0, true});
    });
}

py::object as_object(const Read& r) {
    return own(r.whole ? PyLong_FromLong(static_cast<long>(r.value)) : PyFloat_FromDouble(r.value));
}

// The values args[from:to] as one list, read as asked.
py::list value_list(const VarArgs& args, std::size_t from, std::size_t to, Reading reading) {
    if (reading == Reading::raw) return py::list(args.slice(from, to));
    py::list out;
    each_read(args, from, to, reading, [&](const Read& r) { out.append(as_object(r)); });
    return out;
}

py::list all_values(const VarArgs& args, Reading reading) { return value_list(args, 0, args.size(), reading); }

// args[i] with Python's indexing: an empty tuple raises IndexError.
py::object item(const VarArgs& args, Py_ssize_t i) { return py::reinterpret_borrow<py::object>(args[i]); }

[[noreturn]] void zero_division() { hlv::raise(PyExc_ZeroDivisionError, "division by zero"); }

// ------------------------------------------------------------ extremes, means

// The greatest (or smallest) value; MAX and MIN leave missing values (None,
// NaN) out as pandas' own maximum leaves them, so the order of the arguments
// does not matter, and MAXA and MINA count them 0.  NaN when every argument
// is left out, None without arguments.
py::object extreme(const VarArgs& args, Reading reading, bool greatest) {
    if (args.empty()) return py::none();
    std::optional<double> result;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (reading == Reading::plain && is_missing(args[i].ptr())) continue;
        each_read(args, i, i + 1, reading, [&](const Read& r) {
            if (std::isnan(r.value)) return;
            if (!result || (greatest ? r.value > *result : r.value < *result)) result = r.value;
        });
    }
    return own(PyFloat_FromDouble(result ? *result : std::nan("")));
}

std::vector<double> doubles(const VarArgs& args, Reading reading) {
    std::vector<double> out;
    out.reserve(args.size());
    each_read(args, 0, args.size(), reading, [&](const Read& r) { out.push_back(r.value); });
    return out;
}

// sum(values) / len(values), left to right.
double mean_of(const std::vector<double>& values) {
    if (values.empty()) zero_division();
    double sum = 0.0;
    for (const double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

double avedev(const std::vector<double>& values) {
    const double mean = mean_of(values);
    double sum = 0.0;
    for (const double v : values) sum += std::fabs(v - mean);
    return sum / static_cast<double>(values.size());
}

// ------------------------------------------------------------ k-th picks

py::list sorted(py::list values) {
    if (PyList_Sort(values.ptr()) < 0) throw py::error_already_set();
    return values;
}

py::object at(const py::list& values, const py::object& index) { return own(PyObject_GetItem(values.ptr(), index.ptr())); }

py::object negated(py::handle x) { return own(PyNumber_Negative(x.ptr())); }

// LARGE and SMALL: k is the last argument.
py::object kth(const VarArgs& args, bool largest) {
    // k may be a whole number held as a float.
    const py::object k = whole(item(args, -1), largest ? "LARGE" : "SMALL");
    const std::size_t count = args.size() - 1;
    if (compare(k, py::int_(0), Py_LE) || compare(k, py::int_(count), Py_GT))
        hlv::raise(PyExc_ValueError, std::string(largest ? "Wrong Kth largest: " : "Wrong Kth smallest: ") +
                                         py::str(k).cast<std::string>());
    const py::list values = sorted(value_list(args, 0, count, Reading::raw));
    return at(values, largest ? negated(k) : own(PyNumber_Subtract(k.ptr(), py::int_(1).ptr())));
}

// RANK and RANK_EQ: the standing of the first argument among the others,
// 1 for the largest; values that tie share the best standing of the group.
py::object rank(const VarArgs& args, Reading reading) {
    const py::list number = value_list(args, 0, 1, reading == Reading::raw ? Reading::raw : Reading::plain);
    if (number.empty()) throw py::index_error("tuple index out of range");
    const py::object x = number[0];
    long above = 0;
    bool found = false;
    for (py::handle v : value_list(args, 1, args.size(), reading)) {
        if (compare(v, x, Py_GT)) ++above;
        else if (compare(v, x, Py_EQ)) found = true;
    }
    if (!found) hlv::raise(PyExc_ValueError, "RANK: " + py::str(x).cast<std::string>() + " is not among the values");
    return py::int_(above + 1);
}

// ------------------------------------------------------------ percentiles

double last_as_float(const VarArgs& args, py::object& text) {
    const py::object k = own(PyNumber_Float(item(args, -1).ptr()));
    text = py::str(k);
    return PyFloat_AS_DOUBLE(k.ptr());
}

py::list values_before_last(const VarArgs& args) {
    return value_list(args, 0, args.empty() ? 0 : args.size() - 1, Reading::plain);
}

py::object percentile(const VarArgs& args) {
    py::object text;
    const double k = last_as_float(args, text);
    if (k < 0 || k > 1) hlv::raise(PyExc_ValueError, "Wrong % argument " + text.cast<std::string>());
    return module("numpy").attr("percentile")(values_before_last(args), k * 100);
}

// PERCENTILE_EXC and QUARTILE_EXC: the exclusive method, rank (n + 1) k,
// which needs 1 <= (n + 1) k <= n.
py::object exclusive(const VarArgs& args, double k, const std::string& shown) {
    const py::list values = values_before_last(args);
    const double n = static_cast<double>(values.size());
    const double h = (n + 1) * k;
    if (h < 1 || h > n)
        hlv::raise(PyExc_ValueError, "Wrong % argument " + shown + " for " + std::to_string(values.size()) + " values");
    return module("numpy").attr("percentile")(values, k * 100, "method"_a = "weibull");
}

py::object percentile_exc(const VarArgs& args) {
    py::object text;
    const double k = last_as_float(args, text);
    if (!(k > 0 && k < 1)) hlv::raise(PyExc_ValueError, "Wrong % argument " + text.cast<std::string>());
    return exclusive(args, k, text.cast<std::string>());
}

py::object quartile_exc(const VarArgs& args) {
    py::object text;
    const double q = last_as_float(args, text);
    if (q != 1 && q != 2 && q != 3)
        hlv::raise(PyExc_ValueError, "Wrong quart argument, requires 1,2,3. Got " + text.cast<std::string>());
    return exclusive(args, q / 4, text.cast<std::string>());
}

py::object quartile(const VarArgs& args) {
    py::object text;
    const double q = last_as_float(args, text);
    constexpr double fractions[] = {0.0, 0.25, 0.5, 0.75, 1.0};
    for (int i = 0; i < 5; ++i)
        if (q == i) return module("numpy").attr("quantile")(values_before_last(args), fractions[i]);
    hlv::raise(PyExc_ValueError, "Wrong quart argument, requires 0,1,2,3,4. Got " + text.cast<std::string>());
}

// ------------------------------------------------------------ permutations

// n! / (n - k)! in floating point, truncated: the product n (n - 1) ...
// (n - k + 1), which passes the float range after at most 1024 factors of
// 2 or more, so it is built only while it can still fit.
py::object permut(py::handle x, py::handle y) {
    const py::object n = own(PyNumber_Long(x.ptr())), k = own(PyNumber_Long(y.ptr()));
    const py::object rest = own(PyNumber_Subtract(n.ptr(), k.ptr()));
    if (negative(n) || negative(rest)) negative_factorial();
    // More factors below than above: the quotient lies below 1.
    if (negative(k)) return py::int_(0);
    py::object product = py::int_(1), factor = n;
    while (compare(factor, rest, Py_GT)) {
        product = own(PyNumber_Multiply(product.ptr(), factor.ptr()));
        if (bit_length(product) > float_range_bits) too_large("PERMUT");
        factor = own(PyNumber_Subtract(factor.ptr(), py::int_(1).ptr()));
    }
    return own(PyNumber_Long(as_float(product, "PERMUT").ptr()));
}

// x ** y exact while it fits the float range; a negative y gives the float
// power as before.
py::object permutationa(py::handle x, py::handle y) {
    const py::object n = own(PyNumber_Long(x.ptr())), k = own(PyNumber_Long(y.ptr()));
    const long long base_bits = bit_length(n);
    if (base_bits > 1 && compare(k, py::int_(1), Py_GT)) {
        // |n| >= 2 ** (base_bits - 1), so the power has at least that many bits k times.
        const py::object least = own(PyNumber_Multiply(py::int_(base_bits - 1).ptr(), k.ptr()));
        if (compare(least, py::int_(float_range_bits), Py_GE)) too_large("PERMUTATIONA");
        const py::object power = own(PyNumber_Power(n.ptr(), k.ptr(), Py_None));
        as_float(power, "PERMUTATIONA");
        return power;
    }
    return own(PyNumber_Power(n.ptr(), k.ptr(), Py_None));
}

// ------------------------------------------------------------ the tables

struct Extreme {
    const char* name;
    Reading reading;
    bool greatest;
};

const Extreme extremes[] = {
    {"hlv_max", Reading::plain, true},
    {"hlv_maxa", Reading::counting, true},
    {"hlv_min", Reading::plain, false},
    {"hlv_mina", Reading::counting, false},
};

// The functions that hand the read values, as one list, to `statistics`.
// A deviation names the variance it is the root of.
struct Delegated {
    const char* name;
    Reading reading;
    const char* function;
    const char* variance = nullptr;
};

const Delegated delegated[] = {
    {"hlv_mode", Reading::raw, "mode"},          {"hlv_mode_sngl", Reading::raw, "mode"},
    {"hlv_harmean", Reading::raw, "harmonic_mean"},
    {"hlv_stdev", Reading::plain, "stdev", "variance"},      {"hlv_stdev_s", Reading::skipping, "stdev", "variance"},
    {"hlv_stdeva", Reading::counting, "stdev", "variance"},  {"hlv_stdevp", Reading::plain, "pstdev", "pvariance"},
    {"hlv_stdev_p", Reading::counting, "pstdev", "pvariance"}, {"hlv_stdevpa", Reading::counting, "pstdev", "pvariance"},
    {"hlv_var", Reading::plain, "variance"},     {"hlv_var_s", Reading::plain, "variance"},
    {"hlv_vara", Reading::counting, "variance"}, {"hlv_varp", Reading::plain, "pvariance"},
    {"hlv_var_p", Reading::plain, "pvariance"},  {"hlv_varpa", Reading::counting, "pvariance"},
};

py::object number_of(double x) { return own(PyFloat_FromDouble(x)); }

bool all_finite(const py::list& values) {
    for (py::handle v : values)
        if (PyFloat_Check(v.ptr()) && !std::isfinite(PyFloat_AS_DOUBLE(v.ptr()))) return false;
    return true;
}

// A deviation is the root of its variance.  `statistics` takes the root of
// the variance as an exact fraction, which a NaN or an infinity among the
// values has not: there the root of the variance itself is the answer (NaN
// where the variance is NaN, as the variances give on that row).
//
// A row whose reading leaves values out (gaps, texts that are no numbers) may
// keep too few for the statistic: that row has no answer, as a spreadsheet
// gives that one cell #DIV/0!, and the other rows keep theirs.  Too few
// values given is the statistics module's error.
py::object delegated_call(const Delegated& d, Args& a) {
    const py::object statistics = module("statistics");
    const VarArgs args(a[0]);
    const py::list values = all_values(args, d.reading);
    const std::string_view function = d.function;
    const std::size_t kept = values.size(), fewest = function == "stdev" || function == "variance" ? 2 : 1;
    if (kept < fewest && kept < args.size()) return number_of(std::nan(""));
    if (!d.variance || all_finite(values)) return statistics.attr(d.function)(values);
    const double variance = py::float_(statistics.attr(d.variance)(values));
    return number_of(variance >= 0 ? std::sqrt(variance) : std::nan(""));
}

}  // namespace

void add_stats_bodies(Bodies& b) {
    for (const Extreme& e : extremes) b[e.name] = [&e](Args& a) { return extreme(VarArgs(a[0]), e.reading, e.greatest); };
    for (const Delegated& d : delegated)
        b[d.name] = [&d](Args& a) { return delegated_call(d, a); };

    b["hlv_average"] = [](Args& a) { return number_of(mean_of(doubles(VarArgs(a[0]), Reading::plain))); };
    b["hlv_averagea"] = [](Args& a) { return number_of(mean_of(doubles(VarArgs(a[0]), Reading::counting))); };
    b["hlv_avedev"] = [](Args& a) { return number_of(avedev(doubles(VarArgs(a[0]), Reading::plain))); };

    b["hlv_large"] = [](Args& a) { return kth(VarArgs(a[0]), true); };
    b["hlv_small"] = [](Args& a) { return kth(VarArgs(a[0]), false); };
    b["hlv_rank"] = [](Args& a) { return rank(VarArgs(a[0]), Reading::raw); };
    b["hlv_rank_eq"] = [](Args& a) { return rank(VarArgs(a[0]), Reading::plain); };

    for (const char* name : {"hlv_percentile", "hlv_percentile_inc"}) b[name] = [](Args& a) { return percentile(VarArgs(a[0])); };
    for (const char* name : {"hlv_quartile", "hlv_quartile_inc"}) b[name] = [](Args& a) { return quartile(VarArgs(a[0])); };
    b["hlv_percentile_exc"] = [](Args& a) { return percentile_exc(VarArgs(a[0])); };
    b["hlv_quartile_exc"] = [](Args& a) { return quartile_exc(VarArgs(a[0])); };

    b["hlv_permut"] = [](Args& a) { return permut(a[0], a[1]); };
    b["hlv_permutationa"] = [](Args& a) { return permutationa(a[0], a[1]); };
}

}  // namespace hlv::tableops2
