// The column utilities every column form uses: the data-frame library of an
// engine, and a formula argument made a column of the frame's length.
#include "tableops2/bodies.hpp"
#include "tableops2/formula_arrays.hpp"
#include "tableops2/logic_truth.hpp"

namespace hlv::tableops2 {

namespace {

using namespace pybind11::literals;

bool is_datetime_type(const py::object& dtype) {
    return truth(dtype) && truth(call_method(dtype, py::str("startswith"), py::str("datetime")));
}

// A column already (anything with a `dtype`, a NumPy scalar too): itself, or
// its date-time conversion when a date-time type is asked for.  Any failure
// here sends the value to the Series construction instead, as Python's
// `except Exception` would.
std::optional<py::object> as_given(const py::object& pdx, const py::object& dtype, const py::object& value) {
    try {
        const py::object own_dtype = py::getattr(value, "dtype");
        if (is_datetime_type(dtype)) {
            // Date-times already: to_datetime would only copy them.
            if (py::str(py::getattr(own_dtype, "kind", py::str(""))).cast<std::string>() == "M") return value;
            return py::object(pdx.attr("to_datetime")(value));
        }
        return value;
    } catch (py::error_already_set& e) {
        if (!absorbed(e)) throw;
        return std::nullopt;
    }
}

bool numpy_reads(const py::object& text) {
    try {
        module("numpy").attr("datetime64")(text);
        return true;
    } catch (py::error_already_set& e) {
        if (!absorbed(e)) throw;
        return false;
    }
}

// A time stamp of a calendar year 1 to 9999, as the row form reads dates.
std::optional<py::object> calendar_stamp(const py::object& pdx, const py::object& value) {
    try {
        py::object stamp = pdx.attr("Timestamp")(value);
        const py::object year = stamp.attr("year");  // NaN for NaT
        if (PyLong_Check(year.ptr()) && compare(year, py::int_(1), Py_GE) && compare(year, py::int_(9999), Py_LE))
            return stamp;
    } catch (py::error_already_set& e) {
        if (!absorbed(e)) throw;
    }
    return std::nullopt;
}

// A single date outside what nanoseconds hold (1677-09-21 .. 2262-04-11),
// as a time stamp of a unit that holds it: spread over a nanosecond column it
// would wrap around silently.  Nothing for any other value, which the
// nanosecond column then reads or refuses.
std::optional<py::object> wide_date(const py::object& pdx, const py::object& value) {
    if (truth(pdx.attr("api").attr("types").attr("is_list_like")(value))) return std::nullopt;
    const auto stamp = calendar_stamp(pdx, value);
    if (!stamp) {
        // A text that NumPy reads as a date beyond years 1 to 9999 would wrap
        // too: it gets the error a column of it gets.
        if (PyUnicode_Check(value.ptr()) && numpy_reads(value)) pdx.attr("to_datetime")(pdx.attr("Series")(py::make_tuple(value)));
        return std::nullopt;
    }
    try {
        stamp->attr("as_unit")("ns");
        return std::nullopt;
    } catch (py::error_already_set& e) {
        if (!e.matches(pdx.attr("errors").attr("OutOfBoundsDatetime").ptr())) throw;
        return stamp;
    }
}

py::object get_column(Args& a) {
    const py::object &pdx = a[0], &length = a[1], &dtype = a[2], &value = a[3];
    if (auto column = as_given(pdx, dtype, value)) return *column;
    const py::object index = own(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyRange_Type), length.ptr()));
    if (is_datetime_type(dtype)) {
        // The column takes the time stamp's own unit.
        if (auto stamp = wide_date(pdx, value)) return pdx.attr("Series")(*stamp, "index"_a = index);
    }
    const py::object element = truth(dtype) ? dtype : py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyUnicode_Type));
    return pdx.attr("Series")(value, "dtype"_a = element, "index"_a = index);
}

}  // namespace

void add_column_helpers(Bodies& b) {
    b["get_pdx"] = [](Args&) { return module("pandas"); };
    b["get_column"] = get_column;
    b["get_column_n"] = [](Args& a) { return a[2]; };
}

}  // namespace hlv::tableops2
