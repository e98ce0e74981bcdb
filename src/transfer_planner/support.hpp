// What the transfer definition, manager and factory share.
#pragma once
#include <string>

#include "common/pyclass.hpp"

namespace hlv::transfer_planner {

namespace py = pybind11;

inline constexpr const char* module_name = "halvoracore.transfer_planner";

// A global of this module, looked up at call time so that callers and tests
// can replace it.
py::object global(const char* name);

// A member of FileTransferType or FileTransferStatus.
py::object member(const char* enum_name, const char* name);

std::string text_of(py::handle obj);
bool truthy(py::handle obj);
bool is_kind(py::handle conn_conf, const char* class_name);

py::object op_result(std::initializer_list<std::pair<const char*, py::object>> fields);

void make_enums(py::module_ m);
void make_definition(py::module_ m);
void make_manager(py::module_ m);
void make_factory(py::module_ m);

}  // namespace hlv::transfer_planner
