/*
 * Joins Python values into one comma-separated row, and splits such a row again to label its cells
 * for display. There is no quoting, so the split relies on values without commas.
 */
#include "common/list_view.hpp"

namespace hlv {

py::str csv_row(const std::vector<py::object>& values, std::size_t name_at) {
    py::list texts;
    for (std::size_t i = 0; i < values.size(); ++i) {
        py::object text = py::str(values[i]);
        // A comma left in any other value becomes an extra cell when column_lines splits the row.
        if (i == name_at && !values[i].is_none() && py::len(text) > 0) text = text.attr("replace")(",", " ");
        texts.append(text);
    }
    py::object row = py::str(",").attr("join")(texts);
    return row.attr("replace")("\n", " ").attr("replace")("\r", " ");
}

py::str column_lines(py::handle header, py::handle row, py::handle logger, const char* mismatch) {
    py::list names = header.attr("split")(",");
    py::list cells = row.attr("split")(",");
    if (py::len(names) != py::len(cells)) {
        logger.attr("warning")(mismatch);
        return py::reinterpret_borrow<py::str>(row);
    }
    py::list lines;
    // Header "id,name" and row "7,a b" give the lines "id: 7" and "name: a b".
    for (std::size_t i = 0; i < py::len(names); ++i) lines.append(py::str("{}: {}").format(names[i], cells[i]));
    return py::str("\n").attr("join")(lines);
}

}  // namespace hlv
