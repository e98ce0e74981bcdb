// saved_conn: the providers through which callers list, create, update, read
// and delete the entries of one region's connection tree, and the store of
// saved connections in the local settings file.  Every operation takes its
// object as `self`.
#pragma once
#include "common/pch.hpp"

namespace hlv::saved_conn {

namespace py = pybind11;

// The member `name` of DefinedConnectionType.
py::object kind(const char* name);
// A listing narrowed to `wanted` (None: every kind) takes the kind `name`.
bool takes(py::handle wanted, const char* name);

void init_store(py::handle self);
py::list store_connections(py::handle self, py::handle region);
void store_add(py::handle self, py::handle saved_conn);
void store_update(py::handle self, py::handle saved_conn);
void store_delete(py::handle self, py::handle conn_uuid);

void init_provider(py::handle self, py::handle region);

void init_k8s_provider(py::handle self, py::handle region);
py::list k8s_conn_list(py::handle self, py::handle saved_conn_type);

py::list local_conn_list(py::handle self, py::handle saved_conn_type);
py::tuple local_create(py::handle self, py::handle name, py::handle conn_conf, py::handle tree_path,
                       py::handle can_write);
py::object local_update(py::handle self, py::handle conn_uuid, py::handle name, py::handle conn_conf,
                        py::handle tree_path, py::handle can_write);
py::tuple local_get(py::handle self, py::handle conn_uuid);
py::object local_delete(py::handle self, py::handle conn_uuid);

py::object provider_for(py::handle region);

}  // namespace hlv::saved_conn
