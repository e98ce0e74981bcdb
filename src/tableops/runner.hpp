// The step runner TableopsC: shared plumbing of the step families.
//
// Every step family adds its operations to the class namespace, in the
// order in which the class defines them: the dispatch first, then the
// column, filter, save and join, encoding, split, missing-value, custom-code
// and SQL/sort/group-by/time-sample runners.
#pragma once
#include "common/pyclass.hpp"

namespace hlv::tableops {

namespace py = pybind11;

// The module namespace is also the namespace of users' custom code, so the
// runners read the names they need from it at call time.
void set_module_namespace(py::handle module_dict);
py::dict module_namespace();
py::object glbl(const char* name);

// step.step_params[StepParam.<key>]; a missing key raises the map's own
// KeyError, naming the key.
py::object param(py::handle step, const char* key);
bool has_param(py::handle step, const char* key);
// The step's list of columns under `key`, as a new list: a single name is a
// list of one, never read letter by letter, and anything that names no
// columns is refused with a line naming the parameter and what it holds.
// A missing key raises as `param` does.
py::list column_list(py::handle df, py::handle step, const char* key);

// TableopsC.get_eng(df), reached through the class.
py::object engine_of(py::handle df);
// engine == HLVEng.<member>
bool is_eng(py::handle engine, const char* member);

// The signature every step runner shares: (df, step) -> frame.
Fn runner_fn(const char* name);

void add_dispatch(ClassBuilder& cls);
void add_column_steps(ClassBuilder& cls);
void add_filter_step(ClassBuilder& cls);
void add_save_join_steps(ClassBuilder& cls);
void add_encoding_steps(ClassBuilder& cls);
void add_split_step(ClassBuilder& cls);
void add_missing_steps(ClassBuilder& cls);
void add_code_step(ClassBuilder& cls);
void add_sql_sort_group_steps(ClassBuilder& cls);

}  // namespace hlv::tableops
