// Bodies of the date-time formula functions.
//
// Row-wise forms read a date-time object directly and fall back on
// python-dateutil's free-form parser when that fails; `datetime` is the
// module global of tableops2, looked up at every call, so that a frozen clock
// that replaces it is seen.  TODAY() and NOW() read the clock once per
// formula run.  Column-wise forms make their arguments pandas
// columns and do one accessor or arithmetic operation for the whole column.
#include "tableops2/bodies.hpp"
#include "tableops2/date_units.hpp"
#include "tableops2/formula_arrays.hpp"
#include "tableops2/logic_truth.hpp"

#include <datetime.h>
#include <pybind11/numpy.h>

#include <string_view>

namespace hlv::tableops2 {

namespace {

using namespace pybind11::literals;

constexpr const char* default_format = "%Y-%m-%d %H:%M:%S";
constexpr const char* date_type = "datetime64[ns]";
// Seconds to a fraction of a day, as spreadsheets round it.
constexpr double day_fraction = 1.15740740740741e-05;

py::object datetime_type() { return module("halvoracore.tableops2").attr("datetime"); }

py::object number(PyObject* (*op)(PyObject*, PyObject*), py::handle a, py::handle b) {
    return own(op(a.ptr(), b.ptr()));
}

py::object builtin_type(PyTypeObject* t) { return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(t)); }

py::object to_int(py::handle x) { return own(PyNumber_Long(x.ptr())); }

// ------------------------------------------------------------ components

py::object calendar_call(const char* fn, py::handle year, py::handle month = py::handle()) {
    const py::object f = module("calendar").attr(fn);
    return month ? f(year, month) : f(year);
}

py::object days_in_month(py::handle t) {
    return calendar_call("monthrange", t.attr("year"), t.attr("month"))[py::int_(1)];
}

// The fields of exact date and date-time objects, read without an attribute
// look-up; -1 for any other type, which takes the attribute route.
bool calendar_kind(PyObject* o) { return PyDateTime_CheckExact(o) || PyDate_CheckExact(o); }
long get_year(PyObject* o) { return calendar_kind(o) ? PyDateTime_GET_YEAR(o) : -1; }
long get_month(PyObject* o) { return calendar_kind(o) ? PyDateTime_GET_MONTH(o) : -1; }
long get_day(PyObject* o) { return calendar_kind(o) ? PyDateTime_GET_DAY(o) : -1; }
long get_hour(PyObject* o) { return PyDateTime_CheckExact(o) ? PyDateTime_DATE_GET_HOUR(o) : -1; }
long get_minute(PyObject* o) { return PyDateTime_CheckExact(o) ? PyDateTime_DATE_GET_MINUTE(o) : -1; }
long get_second(PyObject* o) { return PyDateTime_CheckExact(o) ? PyDateTime_DATE_GET_SECOND(o) : -1; }
long get_microsecond(PyObject* o) { return PyDateTime_CheckExact(o) ? PyDateTime_DATE_GET_MICROSECOND(o) : -1; }

struct Component {
    const char* name;                  // formula name, lower case
    const char* attr;                  // the attribute read directly, when `route` is null
    long (*native)(PyObject*);         // that attribute of an exact date-time
    py::object (*route)(py::handle);   // the direct route otherwise
    const char* field;                 // what the column form reads through `dt`
    bool call_field;                   // the field is a method
    long per = 1;                      // the attribute counts this many of the component
};

const Component components[] = {
    {"year", "year", get_year, nullptr, "year", false},
    {"month", "month", get_month, nullptr, "month", false},
    {"day", "day", get_day, nullptr, "day", false},
    {"days_in_month", nullptr, nullptr, days_in_month, "daysinmonth", false},
    {"day_of_year", nullptr, nullptr,
     [](py::handle t) { return py::object(with_builtins(t.attr("timetuple")).attr("tm_yday")); }, "dayofyear", false},
    {"day_of_week", nullptr, nullptr, [](py::handle t) { return py::object(t.attr("weekday")()); }, "dayofweek",
     false},
    {"week_of_year", nullptr, nullptr,
     [](py::handle t) { return py::object(t.attr("isocalendar")()[py::int_(1)]); }, nullptr, false},
    {"hour", "hour", get_hour, nullptr, "hour", false},
    {"minute", "minute", get_minute, nullptr, "minute", false},
    {"second", "second", get_second, nullptr, "second", false},
    {"is_leap_year", nullptr, nullptr, [](py::handle t) { return calendar_call("isleap", t.attr("year")); },
     "is_leap_year", false},
    {"month_name", nullptr, nullptr, [](py::handle t) { return with_builtins(t.attr("strftime"), py::str("%B")); },
     "month_name", true},
    {"day_name", nullptr, nullptr, [](py::handle t) { return with_builtins(t.attr("strftime"), py::str("%A")); }, "day_name",
     true},
    {"millisecond", "microsecond", get_microsecond, nullptr, "microsecond", false, 1000},
};

// ------------------------------------------------------------ texts of dates

// A text far longer than any date is no date.  It is refused before a reader
// sees it (python-dateutil takes quadratic time over a long run of digits),
// with the error that reader gives a text it cannot read.
constexpr Py_ssize_t longest_date_text = 64;

bool past_date_length(py::handle t) {
    return PyUnicode_Check(t.ptr()) && PyUnicode_GET_LENGTH(t.ptr()) > longest_date_text;
}

[[noreturn]] void unreadable(py::handle t) {
    const py::object error = module("dateutil.parser").attr("ParserError")("Unknown string format: %s", t);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

py::object parse(py::handle t) {
    if (past_date_length(t)) unreadable(t);
    return module("dateutil.parser").attr("parse")(t);
}

// A column's first text too long to be a date (or a single such text) is
// refused as the row form refuses it, before pandas reads the column.
void refuse_long_date_texts(py::handle value) {
    if (!py::hasattr(value, "dtype")) {
        if (past_date_length(value)) unreadable(value);
        return;
    }
    const char kind = dtype_kind(value);
    if ((kind != 'O' && kind != 'U') || gpu_kind(value)) return;
    // The texts are read in place: an object column's values are its own array.
    const py::object numpy = module("numpy");
    const py::array values = numpy.attr("ascontiguousarray")(numpy.attr("asarray")(value, "dtype"_a = "object").attr("ravel")());
    PyObject* const* items = static_cast<PyObject* const*>(values.data());
    for (py::ssize_t i = 0; i < values.size(); ++i)
        if (past_date_length(items[i])) unreadable(items[i]);
}

// The component of an attribute (or a column of them) that counts `per` of it.
py::object scaled(const Component& c, const py::object& attribute) {
    return c.per == 1 ? attribute : number(PyNumber_FloorDivide, attribute, py::int_(c.per));
}

py::object read(const Component& c, py::handle t) {
    if (c.route) return c.route(t);
    const long field = c.native(t.ptr());
    return scaled(c, own(field >= 0 ? PyLong_FromLong(field) : PyObject_GetAttrString(t.ptr(), c.attr)));
}

bool numpy_date(py::handle t) { return PyObject_IsInstance(t.ptr(), module("numpy").attr("datetime64").ptr()) == 1; }

// NumPy's date-time as pandas' time stamp of its unit, which has the fields
// and the arithmetic of a date-time; anything else as it is.
py::object stamp_of(py::handle t) {
    return numpy_date(t) ? module("pandas").attr("Timestamp")(t) : py::reinterpret_borrow<py::object>(t);
}

// A date-time of any kind and unit is read as it is: its own errors stand.
// Any other value takes the route; where that fails, the route on the parsed
// value, whose error is the one a value that is no date-time gives.
template <typename Route>
py::object direct_or_parsed(py::handle t, Route route) {
    if ((numpy_date(t) || PyDateTime_Check(t.ptr())) && !is_missing(t.ptr())) return route(stamp_of(t));
    try {
        return route(t);
    } catch (py::error_already_set& e) {
        if (!absorbed(e)) throw;
    }
    return route(parse(t));
}

// `get_column(pdx, row_count, dtype, a[slot])` for each slot, in order.
template <std::size_t N>
std::array<py::object, N> columns(Args& a, const char* dtype, const std::array<std::size_t, N>& slots) {
    const py::object t2 = tableops();
    const py::object pdx = t2.attr("get_pdx")(a[0]);
    const py::object get_column = t2.attr("get_column");
    const bool dates = std::string_view(dtype) == date_type;
    std::array<py::object, N> out;
    for (std::size_t i = 0; i < N; ++i) {
        if (dates) refuse_long_date_texts(a[slots[i]]);
        out[i] = get_column(pdx, a[1], dtype, a[slots[i]]);
    }
    return out;
}

py::object to_datetime(const py::object& column) { return module("pandas").attr("to_datetime")(column); }

py::object component_fast(const Component& c, Args& a) {
    const py::object dates = columns<1>(a, date_type, {2})[0];
    const py::object accessor = dates.attr("dt");
    if (!c.field) return accessor.attr("isocalendar")().attr("week").attr("astype")(builtin_type(&PyLong_Type));
    py::object field = accessor.attr(c.field);
    if (c.call_field) return field();
    // pandas answers False for a missing date's truth values; missing stays missing.
    if (dtype_kind(field) == 'b' && truth(dates.attr("isna")().attr("any")()))
        return field.attr("astype")("object").attr("where")(dates.attr("notna")(), py::none());
    return scaled(c, field);
}

// ------------------------------------------------------------ construction

// DATE: the library assembles year, month and day columns itself, with the
// same checks and results as reading their eight-digit texts, far faster.
py::object date_fast(Args& a) {
    // Three single values make one date, checked once and made a column of
    // `row_count` copies like any other single value.
    if (!py::hasattr(a[2], "dtype") && !py::hasattr(a[3], "dtype") && !py::hasattr(a[4], "dtype")) {
        const py::object date = module("pandas").attr("Timestamp")(to_int(a[2]), to_int(a[3]), to_int(a[4]));
        const py::object t2 = tableops();
        return t2.attr("get_column")(t2.attr("get_pdx")(a[0]), a[1], date_type, date);
    }
    const auto parts = columns<3>(a, "int", {2, 3, 4});
    // pandas would roll a month or day past its range into the next year or
    // month, where the row form refuses it.
    constexpr std::pair<const char*, long> limits[] = {{"month", 12}, {"day", 31}};
    for (std::size_t i = 0; i < 2; ++i) {
        const py::object outside = parts[i + 1].attr("lt")(1).attr("__or__")(parts[i + 1].attr("gt")(limits[i].second));
        if (truth(outside.attr("any")()))
            hlv::raise(PyExc_ValueError, std::string(limits[i].first) + " must be in 1.." + std::to_string(limits[i].second));
    }
    py::dict fields;
    fields["year"] = parts[0];
    fields["month"] = parts[1];
    fields["day"] = parts[2];
    return to_datetime(module("pandas").attr("DataFrame")(fields));
}

// TIME: that time on 2000-01-01; a part out of range is refused, as the
// reading of "2000-01-01 h:m:s" refuses it.
py::object time_fast(Args& a) {
    const auto parts = columns<3>(a, "int", {2, 3, 4});
    constexpr std::pair<const char*, long> limits[] = {{"hour", 23}, {"minute", 59}, {"second", 59}};
    py::dict fields;
    fields["year"] = py::int_(2000);
    fields["month"] = py::int_(1);
    fields["day"] = py::int_(1);
    for (std::size_t i = 0; i < 3; ++i) {
        const py::object outside = parts[i].attr("lt")(0).attr("__or__")(parts[i].attr("gt")(limits[i].second));
        if (truth(outside.attr("any")()))
            hlv::raise(PyExc_ValueError, std::string(limits[i].first) + " must be in 0.." + std::to_string(limits[i].second));
        fields[limits[i].first] = parts[i];
    }
    return to_datetime(module("pandas").attr("DataFrame")(fields, "index"_a = parts[0].attr("index")));
}

// The three parts of DATE or TIME through `int`, in argument order.
std::array<py::object, 3> whole_parts(Args& a) {
    std::array<py::object, 3> out;
    for (std::size_t i = 0; i < 3; ++i) out[i] = to_int(a[i]);
    return out;
}

// ------------------------------------------------------------ the clock

// The reading of the formula run under way (tableops2's `_formula_clock`,
// which the run sets), else the clock now: every TODAY() and NOW() of one
// run, on every row and in every call, is the same instant.
py::object clock_reading() {
    py::object run = module("halvoracore.tableops2").attr("_formula_clock").attr("get")();
    return run.is_none() ? py::object(datetime_type().attr("now")()) : run;
}

py::object midnight(const py::object& when) {
    return when.attr("replace")("hour"_a = 0, "minute"_a = 0, "second"_a = 0, "microsecond"_a = 0);
}

// ------------------------------------------------------------ serial values

// `datetime.strptime` with the first format; a text that does not match it
// may match one of the others, else the first format's error stands.
py::object strptime_any(py::handle text, std::initializer_list<py::object> formats) {
    if (past_date_length(text)) {
        PyErr_Format(PyExc_ValueError, "time data %R does not match format %R", text.ptr(), formats.begin()->ptr());
        throw py::error_already_set();
    }
    const py::object strptime = datetime_type().attr("strptime");
    std::optional<py::error_already_set> first;
    for (const py::object& format : formats) {
        try {
            return with_builtins(strptime, text, format);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ValueError)) throw;
            if (!first) first = std::move(e);
        }
    }
    throw *first;
}

py::object since(const py::object& when, int year) {
    return number(PyNumber_Subtract, when, datetime_type()(year, 1, 1, 0, 0, 0));
}

// DATEVALUE: days since 1900-01-01, which counts as day 2.  Without a format
// of its own a date alone is read too.
py::object datevalue(py::handle s, const py::object& format) {
    const bool defaulted = compare(format, py::str(default_format), Py_EQ);
    const py::object when =
        defaulted ? strptime_any(s, {format, py::str("%Y-%m-%d")}) : strptime_any(s, {format});
    return number(PyNumber_Add, since(when, 1900).attr("days"), py::int_(2));
}

// TIMEVALUE: seconds since midnight as a fraction of a day; a time without
// seconds is read too.
py::object timevalue(py::handle s) {
    const py::object text = number(PyNumber_Add, py::str("2000-01-01 "), own(PyObject_Str(s.ptr())));
    const py::object when = strptime_any(text, {py::str(default_format), py::str("%Y-%m-%d %H:%M")});
    return number(PyNumber_Multiply, since(when, 2000).attr("seconds"), py::float_(day_fraction));
}

// ------------------------------------------------------------ date arithmetic

// Every form holds a date's results in the interpreter's date-time range,
// years 1 to 9999, whatever unit the date came in.
constexpr long first_year = 1, last_year = 9999;

bool within_years(const py::object& year) {
    return compare(year, py::int_(first_year), Py_GE) && compare(year, py::int_(last_year), Py_LE);
}

bool stamp_overflow(py::error_already_set& e) {
    const py::object errors = module("pandas.errors");
    return e.matches(PyExc_OverflowError) || e.matches(errors.attr("OutOfBoundsDatetime").ptr()) ||
           e.matches(errors.attr("OutOfBoundsTimedelta").ptr());
}

// `when` moved by `span`.  A time stamp moves in its own unit where that unit
// holds the result; otherwise (a nanosecond stamp past 2262, a coarser one
// past the year 9999) it moves as the interpreter's date-time, whose range
// and errors are those of every other date.
py::object moved(py::handle when, const py::object& span) {
    const py::object stamp = module("pandas").attr("Timestamp");
    if (!py::isinstance(when, stamp)) return number(PyNumber_Add, when, span);
    try {
        py::object out = number(PyNumber_Add, when, span);
        if (within_years(out.attr("year"))) return out;
    } catch (py::error_already_set& e) {
        if (!stamp_overflow(e)) throw;
    }
    return stamp(number(PyNumber_Add, when.attr("to_pydatetime")("warn"_a = false), span));
}

// EDATE_M: forward by calendar months to midnight, the day lowered to the end
// of a shorter month; zero or backward through pandas' DateOffset, which
// keeps the time of day.
py::object edate_m(py::handle dt, py::handle count) {
    const py::object m = to_int(count);
    if (!compare(m, py::int_(0), Py_GT)) {
        const py::object offset = module("pandas").attr("offsets").attr("DateOffset")("months"_a = m);
        return moved(dt, offset).attr("to_pydatetime")();
    }
    const py::object months = number(PyNumber_Add, number(PyNumber_Subtract, dt.attr("month"), py::int_(1)), m);
    const py::object year = number(PyNumber_Add, dt.attr("year"), number(PyNumber_FloorDivide, months, py::int_(12)));
    const py::object month = number(PyNumber_Add, number(PyNumber_Remainder, months, py::int_(12)), py::int_(1));
    py::object day = dt.attr("day");
    const py::object last = calendar_call("monthrange", year, month)[py::int_(1)];
    if (compare(last, day, Py_LT)) day = last;
    return datetime_type()(year, month, day);
}

// EDATE_Y and EDATE_D: `t` plus the span, else the parsed `t` plus the span.
struct Shift {
    const char* name;
    const char* module;
    const char* span;
    const char* keyword;
    const char* unit;  // the column form's span type
    long longest;      // the longest move that can stay within the date-time range
};

const Shift shifts[] = {
    {"edate_y", "dateutil.relativedelta", "relativedelta", "years", "timedelta64[Y]", 9998},
    {"edate_d", "datetime", "timedelta", "days", "timedelta64[D]", 3652058},
};

// Months from the first month of the date-time range to the last.
constexpr long longest_months = 119987;

[[noreturn]] void out_of_range() { hlv::raise(PyExc_OverflowError, "date value out of range"); }

// A move longer than the whole date-time range is refused before it is made.
py::object shift_row(const Shift& s, py::handle t, py::handle count) {
    // NumPy's integers as the interpreter's, which the spans take.
    const py::object n = PyIndex_Check(count.ptr()) ? own(PyNumber_Index(count.ptr())) : py::reinterpret_borrow<py::object>(count);
    if (compare(own(PyNumber_Absolute(n.ptr())), py::int_(s.longest), Py_GT)) out_of_range();
    return direct_or_parsed(t, [&](py::handle when) {
        py::dict kwargs;
        kwargs[s.keyword] = n;
        return moved(when, module(s.module).attr(s.span)(**kwargs));
    });
}

// A column moved past the date-time range, which NumPy's coarser units would
// hold or wrap around, goes to the row form, which refuses it.
py::object shift_fast(const char* unit, long longest, Args& a) {
    const py::object start = columns<1>(a, date_type, {2})[0];
    // A single count is converted once, on a column of one row, and the span
    // it gives is added to every date alike.
    const bool single = !py::hasattr(a[3], "dtype");
    const py::object t2 = tableops();
    const py::object counts = t2.attr("get_column")(t2.attr("get_pdx")(a[0]), single ? py::int_(1) : a[1], "int", a[3]);
    // Compared at both ends: the absolute value of the least int64 wraps.
    if (truth(counts.attr("lt")(-longest).attr("any")()) || truth(counts.attr("gt")(longest).attr("any")())) out_of_range();
    const py::object spans = counts.attr("astype")(unit);
    const py::object span = single ? py::object(spans[py::int_(0)]) : spans;
    py::object shifted;
    try {
        shifted = number(PyNumber_Add, start, span);
    } catch (py::error_already_set& e) {
        // Nanoseconds end in 2262; microseconds hold the whole range.
        if (!stamp_overflow(e)) throw;
        shifted = number(PyNumber_Add, at_unit(start, "us"), span);
    }
    // Date-times already: the conversion would only copy them.
    if (dtype_kind(shifted) != 'M') shifted = to_datetime(shifted);
    // The earliest and latest dates tell; a column of missing dates has neither.
    for (const char* end : {"min", "max"}) {
        const py::object when = shifted.attr(end)();
        if (!is_missing(when.ptr()) && !within_years(when.attr("year"))) out_of_range();
    }
    return shifted;
}

// `end` - `start`; where pandas refuses to bring a date outside the
// nanosecond range to the other's nanoseconds, the two meet at microseconds,
// which give the same whole days.
py::object date_difference(const py::object& end, const py::object& start) {
    try {
        return number(PyNumber_Subtract, end, start);
    } catch (py::error_already_set& e) {
        if (!e.matches(module("pandas.errors").attr("OutOfBoundsDatetime").ptr())) throw;
    }
    const py::object span = number(PyNumber_Subtract, at_unit(end, "us"), at_unit(start, "us"));
    // Two single values give NumPy's span, which has no `days`.
    return py::hasattr(span, "dt") ? span : module("pandas").attr("Timedelta")(span);
}

py::object days_fast(Args& a) {
    std::array<py::object, 2> dates;
    for (std::size_t i = 0; i < 2; ++i) {
        // A single date-time takes part as it is; a column becomes dates.
        const bool single = PyDateTime_Check(a[2 + i].ptr());
        dates[i] = single ? py::reinterpret_borrow<py::object>(a[2 + i]) : columns<1>(a, date_type, {2 + i})[0];
    }
    const py::object span = date_difference(dates[0], dates[1]);
    return py::object(py::hasattr(span, "dt") ? span.attr("dt").attr("days") : span.attr("days"));
}

}  // namespace

void add_datetime_bodies(Bodies& b) {
    PyDateTime_IMPORT;
    if (!PyDateTimeAPI) throw py::error_already_set();
    for (const Component& c : components) {
        const std::string name = std::string("hlv_") + c.name;
        b[name] = [&c](Args& a) {
            if (c.native) {
                const long field = c.native(a[0].ptr());
                if (field >= 0) return scaled(c, own(PyLong_FromLong(field)));
            }
            return direct_or_parsed(a[0], [&c](py::handle t) { return read(c, t); });
        };
        b[name + "_fast"] = [&c](Args& a) { return component_fast(c, a); };
    }

    b["hlv_date"] = [](Args& a) {
        const auto [y, m, d] = whole_parts(a);
        return datetime_type()(y, m, d);
    };
    b["hlv_date_fast"] = date_fast;
    b["hlv_time"] = [](Args& a) {
        const auto [h, m, s] = whole_parts(a);
        return datetime_type()(2000, 1, 1, h, m, s);
    };
    b["hlv_time_fast"] = time_fast;

    // One reading in both forms: the column forms give the row forms' value.
    for (const char* name : {"hlv_now", "hlv_now_fast"}) b[name] = [](Args&) { return clock_reading(); };
    for (const char* name : {"hlv_today", "hlv_today_fast"}) b[name] = [](Args&) { return midnight(clock_reading()); };

    b["hlv_datevalue"] = [](Args& a) { return datevalue(a[0], a[1]); };
    b["hlv_timevalue"] = [](Args& a) { return timevalue(a[0]); };

    b["hlv_edate_m"] = [](Args& a) {
        return direct_or_parsed(a[0], [&a](py::handle when) { return edate_m(when, a[1]); });
    };
    b["hlv_edate_m_fast"] = [](Args& a) { return shift_fast("timedelta64[M]", longest_months, a); };
    for (const Shift& s : shifts) {
        const std::string name = std::string("hlv_") + s.name;
        b[name] = [&s](Args& a) { return shift_row(s, a[0], a[1]); };
        b[name + "_fast"] = [&s](Args& a) { return shift_fast(s.unit, s.longest, a); };
    }

    b["hlv_days"] = [](Args& a) {
        // A text is read as a date, as the column form reads it.
        const auto when = [](py::handle t) { return PyUnicode_Check(t.ptr()) ? parse(t) : stamp_of(t); };
        const py::object end = when(a[0]), start = when(a[1]);
        try {
            return py::object(number(PyNumber_Subtract, end, start).attr("days"));
        } catch (py::error_already_set& e) {
            // A nanosecond time stamp and a date it cannot reach: the
            // interpreter's date-times hold both.
            if (!e.matches(PyExc_OverflowError) && !e.matches(PyExc_ValueError)) throw;
            const auto plain = [](const py::object& t) {
                return py::hasattr(t, "to_pydatetime") ? py::object(t.attr("to_pydatetime")("warn"_a = false)) : t;
            };
            return py::object(number(PyNumber_Subtract, plain(end), plain(start)).attr("days"));
        }
    };
    b["hlv_days_fast"] = days_fast;
}

}  // namespace hlv::tableops2
