/*
 * Defines two plain records for worksheet columns: how a column is shown, and its statistics with
 * histogram data. The view state can be restored from a dict, starting from a default object; the
 * statistics are only built directly. Neither checks its values.
 */
#include "sheetdoc/col_view.hpp"

#include "sheetdoc/support.hpp"

namespace hlv::sheetdoc {

namespace {

// The order must follow the arguments of `__init__`: field i is filled from a[i + 1], as a[0] is
// self, so `view_index` (i = 1) takes a[2].
const char* const view_fields[] = {"col_name", "view_index", "is_hidden", "is_selected", "width", "select_order"};

py::object init_view(Args& a) {
    for (std::size_t i = 0; i < std::size(view_fields); ++i) a[0].attr(view_fields[i]) = a[i + 1];
    return py::none();
}

py::object view_from_dict(Args& a) {
    py::object view = sheet_global("ColViewStat")();
    for (const char* field : view_fields) deserialize(view, a[0], field);
    return view;
}

py::object init_stats(Args& a) {
    py::object self = a[0];
    self.attr("col_name") = a[1];
    self.attr("stats") = a[2];
    self.attr("hist_values") = a[3];
    // The argument is called `hist_labels`, but readers find it as `bin_edges`.
    self.attr("bin_edges") = a[4];
    self.attr("is_boolean_field") = a[5];
    return py::none();
}

}  // namespace

void make_col_view(py::module_ m) {
    ClassBuilder view(m, "ColViewStat");
    view.method(Fn("__init__").arg("self").arg("col_name", py::none()).arg("view_index", py::none())
                    .arg("is_hidden", py::bool_(false)).arg("is_selected", py::bool_(false)).arg("width", py::int_(-1))
                    .arg("select_order", py::int_(-1)).var_args().var_kwargs(),
                init_view);
    view.static_method(Fn("create_from_dict").arg("col_view_stat_dict"), view_from_dict);
    view.build();

    ClassBuilder stats(m, "ColStats");
    stats.method(Fn("__init__").arg("self").arg("col_name").arg("stats").arg("hist_values").arg("hist_labels")
                     .arg("is_boolean_field", py::bool_(false)),
                 init_stats);
    stats.build();
}

}  // namespace hlv::sheetdoc
