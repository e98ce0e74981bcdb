// dag_tasks: Airflow tasks that run their code file on a new worker
// (`AirflowHelper`), and the namespace `workflows`.  Airflow is imported only
// inside the operations that need it.
#pragma once
#include "common/pch.hpp"

namespace hlv::dag_tasks {

namespace py = pybind11;

py::object logger();

py::dict airflow_params();
py::dict config_from_variables();
py::object config_from_file(py::handle dag_folder, py::handle task_id);
py::object generate_worker_config(py::handle dag_folder, py::handle task_id, py::handle params);

void run_airflow_task(const py::dict& context);
void set_log_level(py::handle log_level);

}  // namespace hlv::dag_tasks
