// Distinct values, their count, and the summary statistics with a ten-bin
// histogram of one column of the current frame.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "sheetmgr/sheetmgr.hpp"

namespace hlv::sheetmgr {

namespace {

py::object current_frame(py::handle self) {
    py::object df = sheet(self).attr("df");
    check(!df.is_none(), "");
    return df;
}

}  // namespace

py::object unique_values(py::handle self, py::handle col, py::handle rows) {
    // Values come in order of first appearance, not sorted, and a missing value is among them.
    py::object values = current_frame(self)[col].attr("unique")();
    // Here rows is the end of a slice: None gives all the values, 5 the first five at most.
    return values[py::slice(py::none(), py::reinterpret_borrow<py::object>(rows), py::none())];
}

py::object unique_values_count(py::handle self, py::handle col) {
    // Missing values are not counted by default, so for 1, 1, NaN this gives 1 while unique_values
    // returns two entries.
    return py::int_(current_frame(self)[col].attr("nunique")());
}

py::object col_stats(py::handle self, py::handle col) {
    try {
        py::object df = current_frame(self);
        py::object column = df[col];
        // A prefix test, so that both NumPy's "bool" and pandas' nullable "boolean" match.
        bool is_bool = text(column.attr("dtype").attr("name")).rfind("bool", 0) == 0;
        py::object frame = df;
        if (is_bool) {
            py::dict kw;
            kw["errors"] = "ignore";
            py::dict columns;
            // As integers, True and False give numeric statistics and can be binned. The converted
            // column goes into a frame of its own, leaving the worksheet's data unchanged.
            columns[col] = column.attr("astype")("int", **kw).attr("copy")();
            frame = import_attr("pandas", "DataFrame")(columns);
        }
        py::object stats = frame[col].attr("describe")();
        py::object values = frame[col].attr("to_numpy")();
        py::object numpy = py::module_::import("numpy");
        // The histogram cannot derive its range from NaN. On a text column isnan raises, which
        // leads to the None result below.
        values = values[numpy.attr("logical_not")(numpy.attr("isnan")(values))];
        // NumPy's default of ten bins yields ten counts and eleven bin edges, so hist_labels is
        // one longer than hist_values.
        py::tuple hist = numpy.attr("histogram")(values);
        py::dict kw;
        kw["col_name"] = col;
        kw["stats"] = stats;
        kw["hist_values"] = hist[0];
        kw["hist_labels"] = hist[1];
        kw["is_boolean_field"] = is_bool;
        return import_attr("halvoracore.sheetdoc", "ColStats")(**kw);
    } catch (py::error_already_set& e) {
        // KeyboardInterrupt and SystemExit do not derive from Exception and so pass through to the
        // caller.
        if (!e.matches(PyExc_Exception)) throw;
        // Must outlive the logging call: exc_info takes the exception Python regards as being
        // handled, which a C++ catch alone does not set.
        HandledException scope(e);
        py::dict kw;
        kw["exc_info"] = true;
        logger().attr("debug")(py::str("Could not generate histogram for column ") + py::str(col), **kw);
        return py::none();
    }
}

}  // namespace hlv::sheetmgr
