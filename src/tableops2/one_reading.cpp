#include "tableops2/one_reading.hpp"

#include <pybind11/numpy.h>

#include "common/numpy_reading.hpp"
#include "common/raw_values.hpp"
#include "tableops2/formula_arrays.hpp"
#include "tableops2/logic_truth.hpp"

#include <cmath>
#include <string_view>

namespace hlv::tableops2 {

namespace {

using namespace pybind11::literals;

// Kinds of values, as bits, and whether single values and columns of them
// are read alike.
using Kinds = unsigned;
constexpr Kinds number = 1u << 0, decimal = 1u << 1, truth_kind = 1u << 2, text = 1u << 3, date = 1u << 4,
                missing = 1u << 5, other = 1u << 6, single = 1u << 7, column = 1u << 8;
constexpr Kinds numbers = number | decimal;
constexpr Kinds every = numbers | truth_kind | text | date | missing | other;

// What a column form is made for, by the type its parameter declares.  A
// truth value is not a number here: NumPy keeps it a truth value where the
// row form counts it 0 or 1.
Kinds declared_kinds(std::string_view type) {
    if (type == kind::any) return every | single;
    if (type == kind::text) return text | single;
    // The truth of a number is the same to NumPy and to the interpreter.
    if (type == kind::boolean) return truth_kind | numbers | single;
    // A text of a date: the column form reads it with pandas, the row form with
    // python-dateutil, which agree on the dates they both read.
    if (type == kind::datetime) return date | text | single;
    if (type == kind::number_bool) return numbers | truth_kind | single;
    if (type == kind::number_text) return numbers | text | single;
    return numbers | single;
}

Kinds declared(std::string_view type) { return declared_kinds(type) | column; }

// Functions whose column form is made for less, or more, than the types
// their parameters declare; one entry a parameter.
struct Made {
    const char* name;
    std::vector<Kinds> slots;
};

const Made made_for[] = {
    // IFNA's column form fills a column; a single value to test goes row by row.
    {"IFNA", {every | column, every | single | column}},
    // NumPy writes a date as a date alone, or in its ISO form.
    {"TEXT", {(every & ~date) | single | column, every | single}},
    {"STR", {(every & ~date) | single | column}},
    // NumPy's month and year are spans of average length; the row form
    // follows the calendar.
    {"EDATE_M", {every | single, every | single}},
    {"EDATE_Y", {every | single, every | single}},
    // Their parts are whole: NumPy would keep a fraction the row form drops.
    {"DATE", {number | single | column, number | single | column, number | single | column}},
    {"TIME", {number | single | column, number | single | column, number | single | column}},
    {"EDATE_D", {date | text | single | column, number | single | column}},
};

Kinds of_dtype_kind(char k) {
    switch (k) {
    case 'b': return truth_kind;
    case 'i':
    case 'u': return number;
    case 'f': return decimal;
    case 'M': return date;
    case 'U':
    case 'S': return text;
    default: return other;
    }
}

Kinds single_kind(py::handle x) {
    PyObject* o = x.ptr();
    if (PyBool_Check(o)) return truth_kind;
    if (PyLong_Check(o)) return number;
    if (PyFloat_Check(o)) return decimal;
    if (PyUnicode_Check(o)) return text;
    if (is_missing(o)) return missing;
    if (is_date(x)) return date;
    if (py::hasattr(x, "dtype")) return of_dtype_kind(dtype_kind(x));
    return other;
}

// A column of the frame, or an array of one: anything of one dimension or more.
bool is_column(py::handle x) {
    if (!py::hasattr(x, "dtype")) return false;
    const py::object ndim = py::getattr(x, "ndim", py::int_(0));
    return PyLong_Check(ndim.ptr()) && PyLong_AsLong(ndim.ptr()) >= 1;
}

// A pandas column or a NumPy array: what can be read row by row here.
bool is_local(py::handle x) {
    const py::object numpy = module("numpy");
    return PyObject_IsInstance(x.ptr(), numpy.attr("ndarray").ptr()) == 1 ||
           PyObject_IsInstance(x.ptr(), module("pandas").attr("Series").ptr()) == 1;
}

// An object column's kind, read natively from its array: texts where every
// value is a text or missing, missing where all are, anything else other.
Kinds objects_kind(py::handle x) {
    const auto values = py::reinterpret_borrow<py::array>(module("numpy").attr("ravel")(x));
    Kinds seen = missing;
    const auto* at = static_cast<const char*>(values.data());
    const Py_ssize_t n = values.shape(0), step = values.strides(0);
    for (Py_ssize_t i = 0; i < n; ++i, at += step) {
        PyObject* v = load<PyObject*>(at);
        if (PyUnicode_Check(v))
            seen = text;
        else if (!is_missing(v))
            return other;
    }
    return seen;
}

Kinds column_kind(py::handle x) {
    const char k = dtype_kind(x);
    if (k != 'O') return of_dtype_kind(k);
    return objects_kind(x);
}

// The family of IF's branches: NumPy's `where` keeps each branch's value
// only when both are of one family.
Kinds family(Kinds k) { return k & numbers ? numbers : k; }

struct Reading {
    std::vector<Kinds> slots;  // what the column form is made for, by parameter
    bool alike_branches;       // IF: the two branches of one family
    bool whole_frame;          // the column form answers for the frame, not a row
    bool spreads;              // the column form makes single values a column of the frame's length
};

// The column forms that work through a column method of pandas (the text
// and date-time accessors, fillna, astype) make single values a column;
// NumPy's element-wise functions give one value for single values.
bool spreads_singles(const Row& row, std::string_view category, std::size_t slots) {
    if (slots == 0) return false;
    if (category == "DATETIME") return std::string_view(row.name) != "DAYS";
    if (category == "TEXT") return std::string_view(row.return_type) == kind::text;
    return std::string_view(row.name) == "IFNA";
}

Reading reading_of(const Row& row, std::string_view category, std::size_t slots) {
    Reading r{std::vector<Kinds>(slots, every | single | column), std::string_view(row.name) == "IF",
              std::string_view(row.return_type) == kind::grid, spreads_singles(row, category, slots)};
    if (row.params.size() == slots) {
        for (std::size_t i = 0; i < slots; ++i) {
            r.slots[i] = declared(row.params[i].type);
            // A text function's column form takes a column of texts; its
            // positions, counts and what to find it takes as single values.
            const bool repeated = row.params[i].display[0] == '*';
            if (category == "TEXT" && i > 0 && !repeated) r.slots[i] &= ~column;
        }
    }
    for (const Made& m : made_for)
        if (std::string_view(m.name) == row.name && m.slots.size() == slots) r.slots = m.slots;
    return r;
}

// The values an argument slot holds: itself, or a `*args` tuple's items.
std::vector<py::handle> items_of(const py::object& slot) {
    if (!PyTuple_Check(slot.ptr())) return {slot};
    const auto values = py::reinterpret_borrow<py::tuple>(slot);
    return std::vector<py::handle>(values.begin(), values.end());
}

// What the values of one call are: any column, any column that cannot be
// read here, and whether the column form is made for all of them.
struct Seen {
    bool column = false, foreign = false, made_for = true, empty = false;
    bool whole = false;  // a whole number among the values, or a column of them
    Kinds branches[2] = {0, 0};
};

void look(Seen& seen, py::handle v, Kinds slot, Kinds* branch) {
    Kinds k;
    if (is_column(v)) {
        seen.column = true;
        if (!is_local(v) || gpu_kind(v)) {
            seen.foreign = true;
            return;
        }
        k = column_kind(v);
        if (!(slot & column)) seen.made_for = false;
        const Py_ssize_t n = PyObject_Length(v.ptr());
        if (n < 0) PyErr_Clear();
        seen.empty = seen.empty || n == 0;
    } else {
        k = single_kind(v);
        if (!(slot & single)) seen.made_for = false;
    }
    if (!(k & slot)) seen.made_for = false;
    seen.whole = seen.whole || (k & number);
    if (branch) *branch = k;
}

Seen seen_in(Args& a, const Reading& r) {
    Seen seen;
    for (std::size_t i = 2; i < a.size(); ++i) {
        const Kinds slot = r.slots[i - 2];
        Kinds* branch = r.alike_branches && (i == 3 || i == 4) ? &seen.branches[i - 3] : nullptr;
        for (py::handle v : items_of(a[i])) look(seen, v, slot, branch);
    }
    if (r.alike_branches) {
        const Kinds yes = family(seen.branches[0]), no = family(seen.branches[1]);
        if (yes != no || yes & (missing | other)) seen.made_for = false;
    }
    return seen;
}

// One argument of the row form, row by row: a column's values, or a single value.
struct Values {
    py::object rows;  // a list, or null for a single value
    py::object value;
    py::object at(Py_ssize_t i) const {
        return rows ? py::reinterpret_borrow<py::object>(PyList_GET_ITEM(rows.ptr(), i)) : value;
    }
};

// The row form once a row, over columns of one length; nothing when their
// lengths differ, which the column form then reports.
std::optional<py::object> by_rows(Args& a, const Impl& scalar, std::size_t scalar_slots) {
    const py::object pandas = module("pandas");
    py::object index;
    Py_ssize_t length = -1;
    std::vector<std::vector<Values>> slots;  // one a slot: its values, row by row
    for (std::size_t i = 2; i < a.size(); ++i) {
        std::vector<Values>& slot = slots.emplace_back();
        for (py::handle v : items_of(a[i])) {
            if (!is_column(v)) {
                slot.push_back(Values{py::object(), py::reinterpret_borrow<py::object>(v)});
                continue;
            }
            const py::object series = pandas.attr("Series")(v);
            const Py_ssize_t n = py::len(series);
            if (length >= 0 && n != length) return std::nullopt;
            if (!index && is_series(v)) index = v.attr("index");
            length = n;
            slot.push_back(Values{series.attr("tolist")(), py::object()});
        }
    }
    py::list results(length);
    for (Py_ssize_t r = 0; r < length; ++r) {
        Args row(scalar_slots);
        for (std::size_t i = 2; i < a.size(); ++i) {
            const std::vector<Values>& slot = slots[i - 2];
            if (!PyTuple_Check(a[i].ptr())) {
                row[i - 2] = slot[0].at(r);
                continue;
            }
            py::tuple each(slot.size());
            for (std::size_t j = 0; j < slot.size(); ++j) each[j] = slot[j].at(r);
            row[i - 2] = each;
        }
        PyList_SET_ITEM(results.ptr(), r, scalar(row).release().ptr());
    }
    if (!index) index = pandas.attr("RangeIndex")(length);
    return column_of_values(results, index);
}

py::object single_values(Args& a, const Impl& scalar, std::size_t scalar_slots, bool spreads) {
    Args row(scalar_slots);
    for (std::size_t i = 2; i < a.size(); ++i) row[i - 2] = a[i];
    py::object value = scalar(row);
    const bool one_value = !PyList_Check(value.ptr()) && !PyTuple_Check(value.ptr()) && !PyDict_Check(value.ptr());
    if (!spreads || !one_value || is_missing(value.ptr()) || !PyLong_Check(a[1].ptr())) return value;
    const Py_ssize_t length = PyLong_AsSsize_t(a[1].ptr());
    if (length < 0) {
        PyErr_Clear();
        return value;
    }
    // The row form's value in every row, as get_column spreads a single
    // value: a date in nanoseconds, as the frame's own date columns are,
    // where they hold it, else in a unit that does.
    const py::object pandas = module("pandas");
    py::object fill = value;
    if (is_date(value)) {
        try {
            fill = pandas.attr("Timestamp")(value).attr("as_unit")("ns");
        } catch (py::error_already_set& e) {
            if (!absorbed(e)) throw;
        }
    }
    return pandas.attr("Series")(fill, py::arg("index") = pandas.attr("RangeIndex")(length));
}

// A whole number a float64 holds only to the nearest float.
constexpr double float_exact_end = 9007199254740992.0;  // 2**53

bool past_float_exact(py::handle v) {
    if (PyBool_Check(v.ptr())) return false;
    if (PyLong_Check(v.ptr())) {
        const double x = PyLong_AsDouble(v.ptr());
        if (x == -1.0 && PyErr_Occurred()) {  // past the float range
            PyErr_Clear();
            return true;
        }
        return !(std::fabs(x) < float_exact_end);
    }
    if (!is_column(v) || !is_local(v)) return false;
    const char k = dtype_kind(v);
    if ((k != 'i' && k != 'u') || PyObject_Length(v.ptr()) <= 0) return false;
    const py::object numpy = module("numpy");
    return py::object(numpy.attr("max")(v)) >= py::float_(float_exact_end) ||
           py::object(numpy.attr("min")(v)) <= py::float_(-float_exact_end);
}

// Whether a column form's float answer may have lost digits of a whole
// number that the row form keeps: NumPy takes a number past 2**53 beside a
// float as a float, where a row's answer may be that number itself (a sum
// that skips the missing floats, the branch IF takes).  Only a float answer
// at or past 2**53 can be one.
bool digits_lost(Args& a, py::handle result) {
    if (dtype_kind(result) != 'f' || !is_column(result) || !is_local(result)) return false;
    bool past = false;
    for (std::size_t i = 2; i < a.size() && !past; ++i)
        for (py::handle v : items_of(a[i])) past = past || past_float_exact(v);
    if (!past) return false;
    const py::object numpy = module("numpy");
    const py::object values = numpy.attr("asarray")(result, "dtype"_a = "float64");
    const py::object finite = values[numpy.attr("isfinite")(values)];
    return PyObject_Length(finite.ptr()) > 0 &&
           py::object(numpy.attr("max")(numpy.attr("abs")(finite))) >= py::float_(float_exact_end);
}

// Columns of an extension dtype (nullable, pyarrow, category) read as NumPy
// holds their values, before anything looks at them: no form then meets
// pd.NA or an extension array.
void read_as_numpy(Args& a) {
    for (std::size_t i = 2; i < a.size(); ++i) {
        if (!PyTuple_Check(a[i].ptr())) {
            a[i] = hlv::numpy_reading(a[i]);
            continue;
        }
        const auto items = py::reinterpret_borrow<py::tuple>(a[i]);
        py::tuple read(items.size());
        bool changed = false;
        for (std::size_t j = 0; j < items.size(); ++j) {
            read[j] = hlv::numpy_reading(items[j]);
            changed = changed || !read[j].is(items[j]);
        }
        if (changed) a[i] = std::move(read);
    }
}

Impl reading_as_numpy(Impl column) {
    return [column = std::move(column)](Args& a) {
        read_as_numpy(a);
        return column(a);
    };
}

}  // namespace

Impl one_reading(const Row& row, std::string_view category, Forms forms) {
    if (!forms.scalar || forms.column_slots != forms.scalar_slots + 2) return reading_as_numpy(std::move(forms.column));
    const Reading reading = reading_of(row, category, forms.scalar_slots);
    if (reading.whole_frame) return reading_as_numpy(std::move(forms.column));
    return [reading, forms = std::move(forms)](Args& a) -> py::object {
        read_as_numpy(a);
        const Seen seen = seen_in(a, reading);
        if (seen.foreign) return forms.column(a);
        if (!seen.column) return single_values(a, forms.scalar, forms.scalar_slots, reading.spreads);
        // No rows (a lazy engine's empty frame, whose answer only tells the
        // type): the column form's type where it gives one.
        if (seen.made_for || seen.empty) {
            // Where the column form fails, the row form has the last word:
            // its values, or its own error.
            try {
                py::object result = forms.column(a);
                if (!seen.whole || !digits_lost(a, result)) return result;
                if (auto rows = by_rows(a, forms.scalar, forms.scalar_slots)) return *rows;
                return result;
            } catch (py::error_already_set& e) {
                if (!absorbed(e)) throw;
                if (auto rows = by_rows(a, forms.scalar, forms.scalar_slots)) return *rows;
                throw;
            }
        }
        if (auto rows = by_rows(a, forms.scalar, forms.scalar_slots)) return *rows;
        return forms.column(a);
    };
}

}  // namespace hlv::tableops2
