/*
 * Finds the NumPy date-time unit of each of two operands and, where the units differ, converts
 * both through one shared conversion, trying the finer unit first and falling back on
 * microseconds.
 */
#include "tableops2/date_units.hpp"

#include "tableops2/formula_arrays.hpp"

#include <cstring>
#include <optional>
#include <string>

namespace hlv::tableops2 {

namespace {

constexpr const char* units[] = {"ns", "us", "ms", "s"};  // finest first

// The NumPy date-time unit of a column or array, if it is one.
std::optional<std::string> numpy_date_unit(const py::object& x) {
    // An object without a dtype is an ordinary case, so the pending AttributeError is cleared
    // before Python is called again.
    PyObject* dtype = PyObject_GetAttrString(x.ptr(), "dtype");
    if (!dtype) {
        PyErr_Clear();
        return std::nullopt;
    }
    const py::object np = module("numpy");
    const py::object held = own(dtype);
    // Time-zone-aware pandas columns stop here, as their dtype is no NumPy dtype.
    if (!py::isinstance(held, np.attr("dtype")) || py::str(held.attr("kind")).cast<std::string>() != "M")
        return std::nullopt;
    return py::str(np.attr("datetime_data")(held)[py::int_(0)]).cast<std::string>();
}

// A smaller rank is a finer unit; 4 marks one outside the table, such as "D".
int rank(const std::string& unit) {
    for (int i = 0; i < 4; ++i)
        if (unit == units[i]) return i;
    return 4;
}

}  // namespace

py::object at_unit(const py::object& when, const char* unit) {
    const py::object pandas = module("pandas");
    if (py::hasattr(when, "dt")) return when.attr("dt").attr("floor")(unit).attr("dt").attr("as_unit")(unit);
    if (py::hasattr(when, "ndim") && py::int_(when.attr("ndim")).cast<long>() > 0)
        return pandas.attr("array")(when).attr("floor")(unit).attr("as_unit")(unit);
    // A single value as NumPy's, which NumPy's functions take as a date-time.
    return pandas.attr("Timestamp")(when).attr("floor")(unit).attr("as_unit")(unit).attr("to_datetime64")();
}

std::pair<py::object, py::object> alike_dates(const py::object& a, const py::object& b) {
    const auto ua = numpy_date_unit(a), ub = numpy_date_unit(b);
    if (!ua || !ub || *ua == *ub) return {a, b};
    // For "s" and "ns" this is min(3, 0) = 0, so "ns" is tried; a date in year 3000 then overflows
    // and both become "us".
    const int finer = std::min(rank(*ua), rank(*ub));
    if (finer < 4) {
        try {
            return {at_unit(a, units[finer]), at_unit(b, units[finer])};
        } catch (py::error_already_set& e) {
            if (!e.matches(module("pandas.errors").attr("OutOfBoundsDatetime").ptr())) throw;
        }
    }
    return {at_unit(a, "us"), at_unit(b, "us")};
}

}  // namespace hlv::tableops2
