#include "tableops2/missing_rule.hpp"

#include "common/native_array.hpp"
#include "common/whole_numbers.hpp"
#include "tableops2/argument_values.hpp"
#include "tableops2/formula_arrays.hpp"
#include "tableops2/logic_truth.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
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
    "NANSUM", "NANPROD", "MAX", "MIN",
    // Statistics whose reading leaves a missing value out (skipping) or
    // counts it 0 (counting).
    "STDEV_S", "AVERAGEA", "STDEVA", "STDEV_P", "STDEVPA", "VARA", "VARPA", "MAXA", "MINA",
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

// Whether a value the function was given is missing.
bool missing_given(Args& a, const std::vector<Param>& params) {
    bool missing = false;
    each_value(a, params, 0, [&](py::handle v) { missing = missing || is_missing(v.ptr()); });
    return missing;
}

// ------------------------------------------------------------ missing rows

// A pandas column or a NumPy array of one dimension: what is read here.
bool is_local_column(py::handle x) {
    const int array = PyObject_IsInstance(x.ptr(), module("numpy").attr("ndarray").ptr());
    const int series = array == 1 ? 0 : PyObject_IsInstance(x.ptr(), module("pandas").attr("Series").ptr());
    if (array < 0 || series < 0) throw py::error_already_set();
    return (array || series) && py::getattr(x, "ndim").cast<int>() == 1;
}

// A column or an array of any kind, lazy and GPU ones too.
bool has_rows(py::handle x) {
    if (!py::hasattr(x, "dtype")) return false;
    const py::object ndim = py::getattr(x, "ndim", py::int_(0));
    return PyLong_Check(ndim.ptr()) && PyLong_AsLong(ndim.ptr()) >= 1;
}

// A pandas column's values as NumPy holds them, or nothing for an extension
// dtype (nullable, pyarrow, categorical, dates with a time zone).
std::optional<py::array> numpy_values(py::handle column) {
    if (!is_series(column)) return readable_array(py::array::ensure(column));
    const int plain = PyObject_IsInstance(column.attr("dtype").ptr(), module("numpy").attr("dtype").ptr());
    if (plain < 0) throw py::error_already_set();
    if (!plain) return std::nullopt;
    return readable_array(py::array::ensure(column.attr("values")));
}

py::array_t<bool> isna_of(py::handle column) {
    return py::array_t<bool>::ensure(module("pandas").attr("isna")(column).attr("to_numpy")("bool"));
}

// A column the rows of a result are read against.  Where its parameter's
// default is None (FIND2's end_pos), a None in a row is that parameter left
// out, as the row form reads it, and not a missing value.
struct RowColumn {
    py::handle column;
    bool none_left_out;
};

bool missing_object(PyObject* o, bool none_left_out) {
    return !PyUnicode_CheckExact(o) && !(none_left_out && o == Py_None) && is_missing(o);
}

template <typename T>
T at(const py::array& array, Py_ssize_t i) {
    return load<T>(static_cast<const char*>(array.data()) + i * array.strides(0));
}

// Whether a local column holds a missing value: a NaN among floats, NaT
// among dates and durations; a column that cannot hold one (integers, truth
// values, NumPy's texts) is not read at all.
bool holds_missing(const RowColumn& c) {
    const py::handle column = c.column;
    const auto array = numpy_values(column);
    if (!array) return truth(isna_of(column).attr("any")());
    const char k = array->dtype().kind();
    const auto size = array->itemsize();
    if (k == 'M' || k == 'm')
        return any_element<std::int64_t>(*array, [](std::int64_t v) { return v == std::numeric_limits<std::int64_t>::min(); });
    if (k == 'f' && size == 8) return any_element<double>(*array, [](double v) { return v != v; });
    if (k == 'f' && size == 4) return any_element<float>(*array, [](float v) { return v != v; });
    if (k == 'f' || k == 'c') {
        // NumPy's minimum, which NaN wins.
        const py::object numpy = module("numpy");
        return truth(numpy.attr("isnan")(numpy.attr("min")(*array)));
    }
    if (k != 'O') return false;
    for (Py_ssize_t i = 0; i < array->shape(0); ++i)
        if (missing_object(at<PyObject*>(*array, i), c.none_left_out)) return true;
    return false;
}

// Sets `rows[i]` to `to` for each row i of a local column that holds a missing value.
void mark_missing_rows(const RowColumn& c, std::vector<unsigned char>& rows, unsigned char to) {
    const py::handle column = c.column;
    const auto array = numpy_values(column);
    const char k = array ? array->dtype().kind() : 'b';
    const Py_ssize_t n = array ? array->shape(0) : 0;
    if (!array || k == 'f' || k == 'c') {
        const py::array_t<bool> mask = array ? py::array_t<bool>::ensure(module("numpy").attr("isnan")(*array)) : isna_of(column);
        for (Py_ssize_t i = 0; i < mask.shape(0); ++i)
            if (mask.at(i)) rows[i] = to;
    } else if (k == 'M' || k == 'm') {
        for (Py_ssize_t i = 0; i < n; ++i)
            if (at<std::int64_t>(*array, i) == std::numeric_limits<std::int64_t>::min()) rows[i] = to;
    } else if (k == 'O') {
        for (Py_ssize_t i = 0; i < n; ++i)
            if (missing_object(at<PyObject*>(*array, i), c.none_left_out)) rows[i] = to;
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

// The columns among the arguments that rows of `result` are read against,
// or nothing when a lazy or GPU column is among them: it keeps its own
// missing rows.  `whole` tells whether a single value among them is missing.
std::optional<std::vector<RowColumn>> row_arguments(Args& a, const std::vector<Param>& params, py::handle result,
                                                    Py_ssize_t n, bool& whole) {
    std::vector<RowColumn> columns;
    bool foreign = false;
    each_param_value(a, params, 2, [&](const Param& p, py::handle v) {
        if (!has_rows(v)) {
            whole = whole || is_missing(v.ptr());
            return;
        }
        if (!is_local_column(v)) foreign = true;
        else if (PyObject_Length(v.ptr()) == n && aligned(v, result))
            columns.push_back({v, p.default_value && p.default_value.is_none()});
    });
    if (foreign) return std::nullopt;
    return columns;
}

// `result` with a missing answer in every row where an argument is missing
// and the result is not.
py::object missing_rows_kept(Args& a, const std::vector<Param>& params, Answer answer, py::object result) {
    if (!has_rows(result) || !is_local_column(result)) return result;
    const Py_ssize_t n = PyObject_Length(result.ptr());
    bool whole = false;
    const auto columns = row_arguments(a, params, result, n, whole);
    if (n <= 0 || !columns) return result;
    if (!whole && std::none_of(columns->begin(), columns->end(), holds_missing)) return result;
    std::vector<unsigned char> missing(static_cast<std::size_t>(n), whole ? 1 : 0);
    for (const RowColumn& column : *columns) mark_missing_rows(column, missing, 1);
    mark_missing_rows({result, false}, missing, 0);
    if (std::find(missing.begin(), missing.end(), 1) == missing.end()) return result;
    py::array_t<bool> keep(n);
    for (Py_ssize_t i = 0; i < n; ++i) keep.mutable_at(i) = !missing[i];
    // Whole numbers stay whole beside the rows made missing.
    const char k = dtype_kind(result);
    if (k == 'i' || k == 'u') return hlv::ints_with_gaps(result, module("numpy").attr("logical_not")(keep));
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
        if (missing_given(a, params)) return missing_of(answer);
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
