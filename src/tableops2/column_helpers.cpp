// The column utilities every column form uses: the data-frame library of an
// engine, and a formula argument made a column of the frame's length.
#include "tableops2/bodies.hpp"
#include "tableops2/formula_arrays.hpp"
#include "tableops2/logic_truth.hpp"

namespace hlv::tableops2 {

namespace {

using namespace pybind11::literals;

// A column already (anything with a `dtype`, a NumPy scalar too): itself, or
// its date-time conversion when a date-time type is asked for.  Any failure
// here sends the value to the Series construction instead, as Python's
// `except Exception` would.
std::optional<py::object> as_given(const py::object& pdx, const py::object& dtype, const py::object& value) {
    try {
        const py::object own_dtype = py::getattr(value, "dtype");
        if (truth(dtype) && truth(call_method(dtype, py::str("startswith"), py::str("datetime")))) {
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

py::object get_column(Args& a) {
    const py::object &pdx = a[0], &length = a[1], &dtype = a[2], &value = a[3];
    if (auto column = as_given(pdx, dtype, value)) return *column;
    const py::object element = truth(dtype) ? dtype : py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyUnicode_Type));
    const py::object index = own(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyRange_Type), length.ptr()));
    return pdx.attr("Series")(value, "dtype"_a = element, "index"_a = index);
}

}  // namespace

void add_column_helpers(Bodies& b) {
    b["get_pdx"] = [](Args&) { return module("pandas"); };
    b["get_column"] = get_column;
    b["get_column_n"] = [](Args& a) { return a[2]; };
}

}  // namespace hlv::tableops2
