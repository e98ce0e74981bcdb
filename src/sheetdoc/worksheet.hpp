// The `Worksheet` record: fields, load step and its connection, busy flag.
#pragma once
#include "common/pyclass.hpp"

namespace hlv::sheetdoc {

// The first step when it is a LOAD step, else None.
py::object load_step_of(py::handle worksheet);

// The load step's CONN_CONF as a ConnConf, else None.
py::object load_step_conn_conf(py::handle worksheet);

// Replaces the load step's CONN_CONF by its copy without secrets.
void secure_load_step(py::handle worksheet);

// The worksheet JSON side: rebuild, trimmed copy, converter, step dictionaries.
py::object worksheet_from_dict(Args& a);
py::object get_trimmed_sheetdoc_for_json(Args& a);
py::object json_converter(Args& a);
py::object get_all_steps_dict_list(Args& a);

// Operations on the data, views, activity text and code review.
py::object steps_without_load_step(Args& a);
py::object change_load_step(Args& a);
py::object row_count(Args& a);
py::object load_df(Args& a);
py::object delete_data(Args& a);
py::object update_col_view_stat_list_for_new_columns(Args& a);
py::object get_all_custom_code_to_review(Args& a);
py::object get_activity_text(Args& a);

// Builds `Worksheet`, its operations in their documented order.
py::object make_worksheet(py::module_ m);

}  // namespace hlv::sheetdoc
