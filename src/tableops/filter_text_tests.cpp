/*
 * Finds the columns that a filter's text tests read and readies them for pandas' text accessor.
 * text_tested walks the parsed expression for names under a test, then columns_named turns them
 * into labels of the frame. text_ready takes such labels with a frame and swaps the all-missing
 * object columns in a shallow copy.
 */
#include "tableops/filter_text_tests.hpp"

#include "tableops/filter_guard.hpp"

#include <string>
#include <unordered_set>

namespace hlv::tableops {

namespace {

using namespace pybind11::literals;

std::string node_kind(py::handle node) { return py::type::of(node).attr("__name__").cast<std::string>(); }

bool is_text_test(py::handle func) {
    if (node_kind(func) != "Attribute") return false;
    const std::string method = func.attr("attr").cast<std::string>();
    return method == "startswith" || method == "endswith" || method == "contains";
}

// The names, as pandas' preparse cleans them, right before a text test.
std::unordered_set<std::string> tested_names(py::handle expression) {
    std::unordered_set<std::string> names;
    for (py::handle node : py::module_::import("ast").attr("walk")(expression)) {
        if (node_kind(node) != "Call" || !is_text_test(node.attr("func"))) continue;
        py::handle accessor = node.attr("func").attr("value");
        // In `name.str.contains("x")` the call's func is `.contains`, its value `.str`, and the
        // value of that the Name `name`. In `name.str.lower().str.contains("x")` the innermost
        // operand is a Call, so that test adds no name.
        if (node_kind(accessor) != "Attribute") continue;
        py::handle operand = accessor.attr("value");
        if (node_kind(operand) == "Name") names.insert(operand.attr("id").cast<std::string>());
    }
    return names;
}

}  // namespace

py::list text_tested(py::handle expression, py::handle columns) {
    return columns_named(tested_names(expression), columns);
}

py::object text_ready(py::handle frame, const py::list& labels) {
    py::object ready = py::reinterpret_borrow<py::object>(frame);
    for (py::handle label : labels) {
        py::object column = frame[label];
        // isna().all() is true of an empty column as well; the length check leaves such a column
        // as it is.
        if (!py::str(column.attr("dtype")).equal(py::str("object")) || !py::len(column) ||
            !column.attr("isna")().attr("all")().cast<bool>())
            continue;
        if (ready.is(frame)) ready = frame.attr("copy")("deep"_a = false);
        ready[label] = py::module_::import("pandas").attr("Series")(py::none(), "index"_a = column.attr("index"),
                                                                     "dtype"_a = "object", "name"_a = column.attr("name"));
    }
    return ready;
}

}  // namespace hlv::tableops
