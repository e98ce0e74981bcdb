// The local files of one AWS image worker: a directory named by the worker's
// uuid under the instances directory of the settings.  The directory is the
// whole state; every operation takes the InstanceFilesManager as `self`.
#pragma once
#include "common/pch.hpp"

namespace hlv::node_files {

namespace py = pybind11;

inline constexpr const char* kRootCaFile = "srv_rootCA.pem";
inline constexpr const char* kAppUserFile = "app_user.pem";
inline constexpr const char* kKeyCopyFile = "srv_aws.pem";

void init(py::handle self);

// The worker's directory, created when nothing stands at its path.
py::object instance_dir(py::handle self, py::handle uuid);
// The worker's directory joined with `file_name`.
py::object instance_file(py::handle self, py::handle uuid, const char* file_name);
py::tuple certificate_full_paths(py::handle self, py::handle uuid);
py::object key_pair_pem_content(py::handle self, py::handle uuid);

void update_pem_perm_for_windows(py::handle self, py::handle key_copy);
void update_pem_perm_for_windows_remove(py::handle self, py::handle key_copy);

void save_certificates(py::handle self, py::handle uuid, py::handle srv_root_ca_pem, py::handle app_user_pem,
                       py::handle key_pair_full_path);
py::object save_ssh_connection_file(py::handle self, py::handle uuid, py::handle dns, bool strict_host_checking,
                                    bool is_local_container);
void delete_instance_dir(py::handle self, py::handle uuid);

// `os.<name>`, looked up at call time.
py::object os_attr(const char* name);
bool is_windows();

}  // namespace hlv::node_files
