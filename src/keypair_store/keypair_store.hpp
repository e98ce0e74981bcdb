// KeyPairManager: one EC2 key pair per user, region and month, its private
// key in an owner-only file of the key-pair folder, and the worker's own key.
#pragma once
#include "common/callable.hpp"

namespace hlv::keypair_store {

namespace py = pybind11;

inline constexpr const char* module_name = "halvoracore.keypair_store";

// A global of halvoracore.keypair_store, read at call time.
py::object global(const char* name);

// key_names.cpp: names of key pairs.
py::object name_prefix_for(py::handle region, py::handle username, py::handle year, py::handle month,
                           py::handle is_temp);
py::object latest_name_prefix(py::handle self, py::handle region, py::handle username, py::handle is_temp);
py::object name_with_try_count(py::handle prefix, py::handle try_count);
py::object is_key_pair_temp(py::handle key_pair_name);

// key_files.cpp: the files, and handing out and deleting key pairs.
py::object full_path(py::handle self, py::handle key_pair_name);
py::object file_which_starts_with(py::handle folder_path, py::handle file_name_starts_with);
py::object latest_name_and_path(py::handle self, py::handle region, py::handle auth, py::handle username,
                                py::handle is_temp);
void delete_key_pair(py::handle self, py::handle region, py::handle auth, py::handle key_pair_name);

}  // namespace hlv::keypair_store
