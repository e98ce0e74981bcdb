#include "tableops2/missing_rule.hpp"

#include "common/native_array.hpp"
#include "tableops2/formula_arrays.hpp"
#include "tableops2/logic_truth.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

namespace hlv::tableops2 {

namespace {

// The functions made for missing values, which answer them themselves.
constexpr std::string_view own_reading[] = {
    // Tests of what a value is: a missing value has an answer of its own.
    "ISBLANK", "ISERR", "ISERROR", "ISLOGICAL", "ISNUMBER", "ISTEXT", "ISNONTEXT", "TYPE",
    // What to put in place of a missing value.
    "IFNA", "REPLACE_EMPTY_NUM",
    // IF hands the branch it takes back as it is, a missing one too.
    "IF",
    // Aggregates that leave missing values out, as pandas' nansum and max do.
    "NANSUM", "NANPROD", "MAX", "MIN", "MAXA", "MINA",
    // Joins, to which a missing value adds no text.
    "TEXTJOIN", "TEXTJOIN2", "TEXTCONCAT", "CONCAT", "CONCATENATE",
    // Comparisons: a missing operand compares as NumPy compares NaN.
    "IS_EQUAL", "IS_UNEQUAL", "IS_LT_OR_EQ", "IS_GT_OR_EQ", "IS_GREATER_THAN", "IS_LESS_THAN", "IS_NTH_ELEMENT",
};

// The missing answer of a function, by the type it returns.
enum class Answer { number, date, none };

Answer answer_of(const Row& row) {
    const std::string_view type = row.return_type;
    if (type == kind::datetime) return Answer::date;
    for (const char* number : {kind::number, kind::number_bool, kind::number_text, kind::integer, kind::decimal})
        if (type == number) return Answer::number;
    return Answer::none;
}

py::object missing_of(Answer answer) {
    switch (answer) {
    case Answer::number: return py::float_(std::numeric_limits<double>::quiet_NaN());
    case Answer::date: return module("pandas").attr("NaT");
    case Answer::none: break;
    }
    return py::none();
}

// A parameter left at its default (FIND's end_pos=None) is no missing value.
bool at_default(const Param& p, py::handle v) { return p.default_value && p.default_value.is(v); }

// Whether a single value among the arguments from `first` on is missing.
bool missing_given(Args& a, const std::vector<Param>& params, std::size_t first) {
    for (std::size_t i = first; i < a.size(); ++i) {
        if (params[i].kind == ParamKind::var_positional) {
            for (py::handle v : py::reinterpret_borrow<py::tuple>(a[i]))
                if (is_missing(v.ptr())) return true;
        } else if (!at_default(params[i], a[i]) && is_missing(a[i].ptr())) {
            return true;
        }
    }
    return false;
}

// The values of the arguments from `first` on, a `*args` parameter's one by one.
template <typename F>
void each_value(Args& a, const std::vector<Param>& params, std::size_t first, F&& f) {
    for (std::size_t i = first; i < a.size(); ++i) {
        if (params[i].kind == ParamKind::var_positional) {
            for (py::handle v : py::reinterpret_borrow<py::tuple>(a[i])) f(v);
        } else if (!at_default(params[i], a[i])) {
            f(a[i]);
        }
    }
}

// ------------------------------------------------------------ missing rows

bool is_local_column(py::handle x) {
    const int array = PyObject_IsInstance(x.ptr(), module("numpy").attr("ndarray").ptr());
    const int series = array == 1 ? 0 : PyObject_IsInstance(x.ptr(), module("pandas").attr("Series").ptr());
    if (array < 0 || series < 0) throw py::error_already_set();
    return (array || series) && py::getattr(x, "ndim").cast<int>() == 1;
}

bool has_rows(py::handle x) {
    if (!py::hasattr(x, "dtype")) return false;
    const py::object ndim = py::getattr(x, "ndim", py::int_(0));
    return PyLong_Check(ndim.ptr()) && PyLong_AsLong(ndim.ptr()) >= 1;
}

// Calls `f(row)` for each row of a local column that holds a missing value,
// reading NumPy buffers natively: a column that cannot hold one (integers,
// truth values, texts of NumPy) is not read at all.
template <typename F>
void each_missing_row(py::handle column, F&& f) {
    const py::object numpy = module("numpy");
    py::object values = py::reinterpret_borrow<py::object>(column);
    if (is_series(column)) {
        const int plain = PyObject_IsInstance(column.attr("dtype").ptr(), numpy.attr("dtype").ptr());
        if (plain < 0) throw py::error_already_set();
        values = plain ? column.attr("values") : module("pandas").attr("isna")(column).attr("to_numpy")("bool");
        if (!plain) {
            const py::array_t<bool> mask = py::array_t<bool>::ensure(values);
            for (Py_ssize_t i = 0; i < mask.shape(0); ++i)
                if (mask.at(i)) f(i);
            return;
        }
    }
    const py::array array = readable_array(py::array::ensure(values));
    const char k = array.dtype().kind();
    const Py_ssize_t n = array.shape(0), stride = array.strides(0);
    const char* data = static_cast<const char*>(array.data());
    const auto each = [&](auto missing) {
        for (Py_ssize_t i = 0; i < n; ++i)
            if (missing(data + i * stride)) f(i);
    };
    if (k == 'f' && array.itemsize() == 8) return each([](const char* p) { return std::isnan(*reinterpret_cast<const double*>(p)); });
    if (k == 'f' && array.itemsize() == 4) return each([](const char* p) { return std::isnan(*reinterpret_cast<const float*>(p)); });
    if (k == 'M' || k == 'm')
        return each([](const char* p) { return *reinterpret_cast<const std::int64_t*>(p) == std::numeric_limits<std::int64_t>::min(); });
    if (k == 'O') return each([](const char* p) { return is_missing(*reinterpret_cast<PyObject* const*>(p)); });
    if (k == 'f' || k == 'c') {
        const py::array_t<bool> mask = py::array_t<bool>::ensure(numpy.attr("isnan")(array));
        for (Py_ssize_t i = 0; i < n; ++i)
            if (mask.at(i)) f(i);
    }
}

// Two pandas columns meet row by row only on the same index.
bool aligned(py::handle column, py::handle result) {
    if (!is_series(column) || !is_series(result)) return true;
    const py::object index = column.attr("index"), other = result.attr("index");
    return index.is(other) || truth(index.attr("equals")(other));
}

// The value a row of `result` gets for a missing answer: the missing value
// its own dtype holds, else the function's.
py::object fill_of(py::handle result, Answer answer) {
    const char k = dtype_kind(result);
    if (k == 'f' || k == 'c') return missing_of(Answer::number);
    if (k == 'M') return module("numpy").attr("datetime64")("NaT");
    if (k == 'm') return module("numpy").attr("timedelta64")("NaT");
    return missing_of(answer);
}

// `result` with a missing answer in every row where an argument is missing
// and the result is not.
py::object missing_rows_kept(Args& a, const std::vector<Param>& params, Answer answer, py::object result) {
    if (!has_rows(result) || !is_local_column(result)) return result;
    const Py_ssize_t n = PyObject_Length(result.ptr());
    if (n <= 0) {
        PyErr_Clear();
        return result;
    }
    std::vector<unsigned char> missing(static_cast<std::size_t>(n), 0);
    bool foreign = false, any = false;
    each_value(a, params, 2, [&](py::handle v) {
        if (foreign) return;
        if (!has_rows(v)) {
            if (!is_missing(v.ptr())) return;
            std::fill(missing.begin(), missing.end(), 1);
            any = true;
            return;
        }
        // A lazy or GPU column keeps its own missing rows.
        if (!is_local_column(v)) {
            foreign = true;
            return;
        }
        if (PyObject_Length(v.ptr()) != n || !aligned(v, result)) return;
        each_missing_row(v, [&](Py_ssize_t i) { missing[i] = any = true; });
    });
    if (foreign || !any) return result;
    each_missing_row(result, [&](Py_ssize_t i) { missing[i] = 0; });
    py::array_t<bool> keep(n);
    bool changed = false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        keep.mutable_at(i) = !missing[i];
        changed = changed || missing[i];
    }
    if (!changed) return result;
    const py::object fill = fill_of(result, answer);
    if (is_series(result)) return result.attr("where")(keep, fill);
    return module("numpy").attr("where")(keep, result, fill);
}

}  // namespace

bool reads_missing(const Row& row) {
    return std::find(std::begin(own_reading), std::end(own_reading), row.name) != std::end(own_reading);
}

Impl missing_answers_missing(const Row& row, const std::vector<Param>& params, Impl body) {
    if (reads_missing(row) || params.empty()) return body;
    return [answer = answer_of(row), params, body = std::move(body)](Args& a) -> py::object {
        if (missing_given(a, params, 0)) return missing_of(answer);
        return body(a);
    };
}

Impl missing_rows_stay_missing(const Row& row, const std::vector<Param>& params, Impl body) {
    if (reads_missing(row) || params.size() <= 2) return body;
    return [answer = answer_of(row), params, body = std::move(body)](Args& a) -> py::object {
        return missing_rows_kept(a, params, answer, body(a));
    };
}

}  // namespace hlv::tableops2
