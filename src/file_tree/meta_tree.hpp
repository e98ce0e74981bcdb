// LocalFileMetaTree: local folders and files as trees of ObjectStorageMeta
// records.  Each function takes the bound arguments of its Python method.
#pragma once
#include "common/callable.hpp"

namespace hlv::file_tree {

py::object init(Args& a);                   // (self, max_level, get_dates_in_utc)
py::object get_tree(Args& a);               // (self, prefix)
py::object has_hidden_attribute(Args& a);   // (filepath)
py::object get_windows_root_tree(Args& a);  // (self)
py::object get_home_folder_tree(Args& a);   // (self)
py::object get_unix_root_tree(Args& a);     // (self)
py::object get_tree_internal(Args& a);      // (self, path, level)
py::object get_last_modified(Args& a);      // (self, full_path)
py::object get_size(Args& a);               // (full_path)
py::object is_hidden(Args& a);              // (path)
py::object create_file_meta(Args& a);       // (name, prefix, level, size, last_modified_utc)
py::object create_folder_meta(Args& a);     // (name, prefix, level)

}  // namespace hlv::file_tree
